#pragma once
// Paths as UTF-8 text and back: the one crossing between
// std::filesystem::path and the program's text, below the file functions
// (base/files.h) and the platform layer (base/platform.h), which both name
// files in their messages.
//
//   path_text(fs::path(L"C:\\Данные\\a.md"))  ->  "C:\\Данные\\a.md" (UTF-8)
//   utf8_path("drafts/Черновик.md")           ->  a path that opens that file on every system
//
// Paths travel inside the program as std::filesystem::path and are turned
// into UTF-8 text only for output and storage, so that a Windows build keeps
// wide paths intact.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvalis::files {

// UTF-8 text of a path, with the operating system's separators.
std::string path_text(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace korvalis::files
