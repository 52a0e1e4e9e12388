#pragma once
// Small object descriptions in the layout of a configuration export.

#include <string>
#include <string_view>

namespace korvalis::testing {

// A whole file: the MetaDataObject root with the usual namespaces, one
// object element `tag` with `properties` and, when not empty, `children`.
inline std::string object_xml(std::string_view tag, std::string_view properties,
                              std::string_view children = {}) {
  std::string s =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
      "xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" xmlns:xr=\"http://v8.1c.ru/8.3/xcf/readable\" "
      "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"2.20\">\r\n<";
  s += tag;
  s += " uuid=\"u-1\">\r\n<Properties>";
  s += properties;
  s += "</Properties>\r\n";
  if (!children.empty()) {
    s += "<ChildObjects>";
    s += children;
    s += "</ChildObjects>";
  }
  s += "</";
  s += tag;
  s += ">\r\n</MetaDataObject>";
  return s;
}

// <Name>name</Name> with a Russian synonym (none when empty).
inline std::string named(std::string_view name, std::string_view synonym = {}) {
  std::string s = "<Name>" + std::string(name) + "</Name>";
  if (!synonym.empty())
    s += "<Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>" + std::string(synonym) +
         "</v8:content></v8:item></Synonym>";
  return s;
}

// A child object (Attribute, Dimension, ...) with a name and a type body.
inline std::string child_xml(std::string_view element, std::string_view name, std::string_view type = {}) {
  std::string s = "<" + std::string(element) + " uuid=\"c\"><Properties>" + named(name);
  if (!type.empty()) s += "<Type>" + std::string(type) + "</Type>";
  return s + "</Properties></" + std::string(element) + ">";
}

inline constexpr std::string_view STRING_10 =
    "<v8:Type>xs:string</v8:Type><v8:StringQualifiers><v8:Length>10</v8:Length></v8:StringQualifiers>";

}  // namespace korvalis::testing
