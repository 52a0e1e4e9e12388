#pragma once
// Walking an export folder without leaving it.
//
// An export is a tree of plain folders and files written by the platform's
// Designer. A symbolic link in it (on Windows any reparse point: a symbolic
// link or a junction) may lead anywhere, and what it leads to would be
// stored, served and sent to the model as a module of the configuration:
//   Catalogs/Связь/Ext/ObjectModule.bsl  ->  /etc/passwd
//   CommonModules/Общий                   ->  /
//   Ext/Окружение.bsl                     ->  /proc/self/environ
// So no build follows one: each walk asks is_link of every entry it lists,
// skips the links and names each on the error stream with skipped_link_line.
//
// Names are stored as UTF-8 text. A file name is bytes to the system and
// may not be valid UTF-8; stored_text replaces each ill-formed sequence with
// U+FFFD, as module texts are, so that whatever a build lists can be asked
// for again by its listed name.

#include <filesystem>
#include <string>
#include <system_error>

namespace korvalis::walk {

namespace fs = std::filesystem;

// True when the entry itself is a link (Windows: carries a reparse point),
// whatever it points to and whether or not that exists. An entry whose
// status cannot be read is not a link.
bool is_link(const fs::directory_entry& entry);

// A path as the builds print it on a console line: the system's separators,
// control characters and bad bytes escaped by text::printable:
//   Catalogs/Экран\x1b[2J.xml  ->  "Catalogs\Экран\\x1b[2J.xml" on Windows
std::string printed_text(const fs::path& path);

// The line, without its line end, that reports a skipped link:
//   Catalogs/Связь.xml  ->  "Пропущена символическая ссылка: Catalogs/Связь.xml"
std::string skipped_link_line(const fs::path& relative);

// The line, without its line end, that reports a folder the listing could
// not read (listing::Kind::unreadable), whose files a build goes without:
//   Catalogs/Закрытая, EACCES  ->  "Не удалось прочитать папку: Catalogs/Закрытая: Permission denied"
std::string unreadable_folder_line(const fs::path& relative, const std::error_code& error);
// The same of a folder too deep to be listed (listing::Kind::too_deep):
//   "Пропущена папка глубже 64 уровней: a/a/.../a"
std::string too_deep_line(const fs::path& relative);
// Why the folder is left out, for a build's own error lines.
std::string too_deep_text();

// A path's UTF-8 text for the databases: files::path_text with each
// ill-formed sequence replaced by U+FFFD. Valid names stay as they are:
//   "Catalogs/Связь"  ->  "Catalogs/Связь"
//   "Catalogs/A\xFFB" ->  "Catalogs/A\uFFFDB"
std::string stored_text(const fs::path& path);

}  // namespace korvalis::walk
