#pragma once
// JSON as the program writes it: UTF-8 with non-ASCII characters as they
// are; text that is not valid UTF-8 is written with U+FFFD instead of
// failing.

#include <nlohmann/json.hpp>

#include <string>

namespace korvalis::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class J>
std::string dump(const J& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvalis::json
