#pragma once
// The installation's settings file, settings.json.
//
// The file sits in the installation folder, the folder above `app` (which
// holds the program). It is found by, in this order:
//   KORVALIS_SETTINGS            (skipped when unset or empty)
//   <app>/../settings.json
//   <app>/settings.json
// and is only ever read. Relative paths in it are taken relative to the
// folder of the file itself:
//   D:\inst\settings.json  {"data_dir": "..\\shared"}  ->  data folder D:\shared

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace korvalis::cli {

namespace fs = std::filesystem;

struct Settings {
  json::Json values;   // the parsed object; the path keys below hold absolute paths
  fs::path file;       // absolute path of the settings file
  fs::path data_dir;   // databases, last_update.json, drafts, branding.json
  fs::path source_dir; // the exported configuration
  fs::path logs_dir;   // dump.log of the last export
  fs::path extensions_dir;  // the installed extensions, one folder each, exported beside the configuration
  fs::path bsl_ls_path;  // the BSL Language Server; empty when not configured
};

inline constexpr const char* NO_SETTINGS_MESSAGE =
    "Не найден settings.json. Запустите install.ps1 или создайте файл по образцу "
    "settings.example.json.";

// The first candidate that names an existing regular file, made absolute.
std::optional<fs::path> settings_path(const std::optional<std::string>& env_value,
                                      const fs::path& app_dir);
// The same with the real environment and the program's own folder.
std::optional<fs::path> settings_path();

// Reads and resolves one settings file. Throws UserError naming the file when
// it cannot be read, is not JSON or is not a JSON object.
Settings load_settings(const fs::path& file);
// Finds and loads the settings; throws UserError(NO_SETTINGS_MESSAGE) when
// there is no file.
Settings load_settings();

// A string member of an object, or `fallback` when absent or null. Throws
// UserError naming the settings file when the value is not a string.
std::string string_value(const Settings& s, const json::Json& object, const char* key,
                         const std::string& fallback = {});

// onec.extensions: whether the export also takes the base's extensions
// (true when absent). Throws UserError naming the file when it is not a
// boolean.
bool onec_extensions(const Settings& s);

// The 1C user's password: KORVALIS_1C_PASSWORD whenever it is set (also when
// empty), else onec.password.
std::string onec_password(const Settings& s, const std::optional<std::string>& env_value);
std::string onec_password(const Settings& s);

}  // namespace korvalis::cli
