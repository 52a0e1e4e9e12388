// The code index's source reader and declaration scan on a module file's
// bytes. decode_source promises valid UTF-8 without CR; every declaration
// lies on a line of the text.
#include "base/text.h"
#include "fuzz/input.h"
#include "indexer/source.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string text = indexer::decode_source(std::string(fuzz::input(data, size)));
  KORVALIS_FUZZ_EXPECT(text::is_valid_utf8(text));
  KORVALIS_FUZZ_EXPECT(text.find('\r') == std::string::npos);
  const int64_t lines = indexer::count_lines(text);
  int64_t last = 0;
  for (const auto& d : indexer::find_declarations(text)) {
    KORVALIS_FUZZ_EXPECT(d.line >= 1 && d.line <= lines);
    KORVALIS_FUZZ_EXPECT(d.line >= last);
    KORVALIS_FUZZ_EXPECT(!d.name.empty() && text::is_valid_utf8(d.name));
    last = d.line;
  }
  // The scan itself on text that never went through the decoder.
  const std::string raw = text::replace_invalid_utf8(fuzz::input(data, size));
  (void)indexer::find_declarations(raw);
  return 0;
}
