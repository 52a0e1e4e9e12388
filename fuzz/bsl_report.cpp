// The BSL Language Server's JSON report. A report that cannot be read is
// refused with a UserError; every diagnostic read has a position of at least
// 1:1.
#include "base/errors.h"
#include "extension/bsl_ls.h"
#include "fuzz/input.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  try {
    for (const auto& d : extension::parse_report(std::string(fuzz::input(data, size)))) {
      KORVALIS_FUZZ_EXPECT(d.line >= 1 && d.col >= 1);
      nlohmann::ordered_json j = d;
      (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
  } catch (const UserError&) {
  }
  return 0;
}
