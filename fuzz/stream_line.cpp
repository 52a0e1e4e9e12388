// One line of the model server's stream. A line that is not a JSON object is
// refused with a UserError whose text is valid UTF-8.
#include "base/errors.h"
#include "base/text.h"
#include "fuzz/input.h"
#include "llm/client.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  try {
    (void)llm::parse_stream_line(fuzz::input(data, size));
  } catch (const UserError& e) {
    (void)llm::ai_error(e);
  }
  return 0;
}
