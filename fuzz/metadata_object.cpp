// The XML object reader on arbitrary bytes: "category\0xml" or just the XML
// (category "Catalogs"). A file that is not well-formed is refused with a
// UserError; nothing else may escape.
#include "base/errors.h"
#include "base/text.h"
#include "fuzz/input.h"
#include "metadata/reader.h"

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view in = fuzz::input(data, size);
  std::string_view category = "Catalogs", xml = in;
  if (const size_t nul = in.find('\0'); nul != std::string_view::npos && nul < 64) {
    category = in.substr(0, nul);
    xml = in.substr(nul + 1);
  }
  try {
    const metadata::XmlDoc doc = metadata::parse_xml(xml, "fuzz.xml");
    const auto record = metadata::read_object(doc, category);
    if (record) {
      (void)json::dump(record->props);
      for (const auto& row : record->attrs) (void)row.types.size();
    }
  } catch (const UserError&) {
  }
  return 0;
}
