// Parameter lists and the method lookup: "module\0method name". Every
// method found lies inside the module's lines, in order.
#include "base/lines.h"
#include "base/text.h"
#include "extension/method.h"
#include "fuzz/input.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string in = text::replace_invalid_utf8(fuzz::input(data, size));
  // The parts are views into `in`, which must stay alive while they are used. Input without a NUL
  // byte gives an empty method name.
  const auto p = fuzz::parts(in, 2);
  (void)extension::param_names(extension::split_params(p[0]));
  const auto method = extension::find_method(p[0], p[1]);
  if (method) {
    const auto lines = static_cast<int64_t>(lines::split_at_lf(p[0]).size());
    // Lines count from 1. The checks chain up to the module's line count, so in a one-line module
    // all four positions must be 1.
    KORVALIS_FUZZ_EXPECT(1 <= method->first && method->first <= method->start);
    KORVALIS_FUZZ_EXPECT(method->start <= method->header_end && method->header_end <= method->end);
    KORVALIS_FUZZ_EXPECT(method->end <= lines);
    KORVALIS_FUZZ_EXPECT(method->params.size() == method->param_names.size());
  }
  (void)extension::module_kind(p[1]);
  return 0;
}
