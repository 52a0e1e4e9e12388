// The reference map's reader: decode_module, clean_lines and the reference
// matching. Cleaned lines are numbered 1, 2, ... and keep valid UTF-8; every
// reference names one of the collection words and a non-empty object; the
// module scan finds exactly what the line-by-line scan finds.
#include <algorithm>

#include "base/text.h"
#include "dependencies/references.h"
#include "fuzz/input.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const auto text = dependencies::decode_module(std::string(fuzz::input(data, size)));
  if (!text) return 0;
  KORVALIS_FUZZ_EXPECT(text::is_valid_utf8(*text));
  int64_t number = 0;
  std::vector<dependencies::ModuleReference> by_line;
  for (const auto& line : dependencies::clean_lines(*text)) {
    KORVALIS_FUZZ_EXPECT(line.number == ++number);
    KORVALIS_FUZZ_EXPECT(text::is_valid_utf8(line.text));
    for (const auto& ref : dependencies::find_references(line.text)) {
      KORVALIS_FUZZ_EXPECT(!ref.object_name.empty());
      by_line.push_back({line.number, ref.kind, ref.object_name});
      KORVALIS_FUZZ_EXPECT(std::any_of(dependencies::KINDS.begin(), dependencies::KINDS.end(),
                                       [&](const auto& k) { return k.word == ref.kind; }));
    }
  }
  // The module's references are those of its cleaned lines, whatever
  // shortcut the module scan takes.
  KORVALIS_FUZZ_EXPECT(dependencies::module_references(*text) == by_line);
  return 0;
}
