// The checks of a model's answer: "module\0method name\0answer". The method
// is looked up in the module, the code taken out of the answer and checked
// in every interception kind; the change markers are read from the answer's
// lines. All of it is promised never to fail on any text.
#include "base/lines.h"
#include "base/text.h"
#include "extension/checks.h"
#include "fuzz/input.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string in = text::replace_invalid_utf8(fuzz::input(data, size));
  const auto p = fuzz::parts(in, 3);
  const auto [code, explanation] = extension::extract_code(p[2]);
  KORVALIS_FUZZ_EXPECT(code.size() + explanation.size() <= p[2].size() + 64);
  extension::Method method;
  if (auto found = extension::find_method(p[0], p[1])) method = std::move(*found);
  for (const auto& mode : extension::MODES) {
    const auto items = extension::check(code, mode.kind, method, "Расш_", "CommonModules/М/Ext/Module.bsl");
    (void)extension::blocking(items, {});
  }
  for (std::string_view text : {std::string_view(code), std::string_view(p[2])}) {
    const auto pieces = lines::split_at_lf(text);
    (void)extension::strip_change_markers({pieces.begin(), pieces.end()});
  }
  return 0;
}
