#pragma once
// The studio's one page, web/index.html, and the page's icon,
// web/favicon.svg, built into the executable.

#include <string_view>

namespace korvalis::web {

extern const std::string_view INDEX_HTML;
extern const std::string_view FAVICON_SVG;

}  // namespace korvalis::web
