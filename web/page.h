#pragma once
// The studio's one page, web/index.html, built into the executable.

#include <string_view>

namespace korvalis::web {

extern const std::string_view INDEX_HTML;

}  // namespace korvalis::web
