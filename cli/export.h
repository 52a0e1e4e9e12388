#pragma once
// The configuration export: the platform's Designer in batch mode writes the
// configuration of the information base to files.
//
//   1cv8 DESIGNER /S"srv\trade" /N"Админ" /P"..." /DisableStartupDialogs
//        /DisableStartupMessages /Out"D:\inst\logs\dump.log" /DumpConfigToFiles D:\inst\src.new

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/settings.h"

namespace korvalis::cli {

// The connection and login of the information base, as settings.json has them.
struct OnecSettings {
  std::string exe, server, base, file, user;
};
OnecSettings onec_settings(const Settings& settings);

// The arguments after "DESIGNER", in the platform's order. Throws UserError
// when neither a server base nor a file base is given.
std::vector<std::string> export_arguments(const OnecSettings& onec, const std::string& password,
                                          const fs::path& log_path, const fs::path& target);

// A value in double quotes by the rules of the Windows command line
// (CommandLineToArgvW, the C runtime's argv): backslashes stand for
// themselves except before a quote, so the backslashes before a quote are
// doubled and the quote is escaped, and trailing ones are doubled before
// the closing quote, which they would escape otherwise:
//   D:\Базы\Торговля\   ->  "D:\Базы\Торговля\\"
//   па"роль              ->  "па\"роль"
//   a\"b                 ->  "a\\\"b"
std::string windows_quoted(std::string_view value);
// One argument on a Windows command line: /S, /F, /N, /P and /Out keep their
// prefix and get the value quoted (/S"srv\base"); any other argument is
// quoted when it holds a blank, a tab or a quote.
std::string windows_argument(const std::string& arg);
// "exe" DESIGNER arg arg ...
std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args);

// Runs the export into `target`; returns when it holds a complete export,
// throws UserError otherwise.
//
// When `previous` (the current export) holds the ConfigDumpInfo.xml of the
// dump that wrote it and onec.incremental is not false, it is copied into
// `target` and the platform dumps only what changed since into it:
//   ... /DumpConfigToFiles D:\inst\src.new -update -force -getChanges D:\inst\logs\changes.txt
// Should the platform refuse or fail, one line says so and the whole
// configuration is dumped as without `previous`.
void dump_config(const Settings& settings, const fs::path& target, const fs::path& previous = {});

// The file the platform lists the changes of an incremental dump in.
inline constexpr const char* CHANGES_FILE = "changes.txt";

// The base's installed extensions, each into a folder of its name under
// `target`, by a second Designer run with the same connection:
//   1cv8 DESIGNER /F"D:\base" ... /Out"D:\inst\logs\dump_extensions.log" /DumpConfigToFiles D:\inst\src_extensions.new -AllExtensions
inline constexpr const char* ALL_EXTENSIONS = "-AllExtensions";
std::vector<std::string> extensions_arguments(const OnecSettings& onec, const std::string& password,
                                              const fs::path& log_path, const fs::path& target);

// What the extensions' export came to: `exported` when the platform did
// it (with or without extensions), and the one line the rebuild logs.
struct ExtensionsDump {
  bool exported = false;
  std::string line;
};
// Never throws for the platform's refusal: a base without extensions or a
// platform that does not know -AllExtensions must not stop the rebuild.
ExtensionsDump dump_extensions(const Settings& settings, const fs::path& target);

}  // namespace korvalis::cli
