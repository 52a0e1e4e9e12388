/*
 * Finds the settings file, parses it and turns its path keys into absolute paths once, at load
 * time. The finder hands the first existing candidate to the loader, which reads, parses and
 * checks the object before it resolves a path; source_dir is resolved before extensions_dir, whose
 * default derives from it. The onec readers work on the loaded values later, so a value of the
 * wrong type there is reported when it is asked for, not at load.
 */
#include "cli/settings.h"

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::cli {

namespace {

// The error_code overload answers false for a missing or unreachable path instead of throwing, so
// the search can go on to the next candidate.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A path key: default when missing, joined to `base` when relative.
fs::path resolve(const Settings& s, const char* key, const char* fallback, const fs::path& base) {
  std::string value = string_value(s, s.values, key, fallback);
  fs::path p = files::utf8_path(value);
  if (p.is_absolute()) return p;
  // A Windows value with a root but no drive is not absolute and keeps the drive of `base`:
  // \shared under D:\inst gives D:\shared.
  return files::absolute_normal(base / p);
}

}  // namespace

std::optional<fs::path> settings_path(const std::optional<std::string>& env_value,
                                      const fs::path& app_dir) {
  std::vector<fs::path> candidates;
  if (env_value && !env_value->empty()) candidates.push_back(files::utf8_path(*env_value));
  candidates.push_back(app_dir.parent_path() / "settings.json");
  candidates.push_back(app_dir / "settings.json");
  for (const auto& c : candidates) {
    if (is_regular(c)) return files::absolute_normal(c);
  }
  return std::nullopt;
}

std::optional<fs::path> settings_path() {
  return settings_path(platform::get_env("KORVALIS_SETTINGS"), platform::executable_dir());
}

std::string string_value(const Settings& s, const json::Json& object, const char* key,
                         const std::string& fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) {
    throw UserError("В файле настроек " + files::path_text(s.file) + " значение \"" + key +
                    "\" должно быть строкой.");
  }
  return it->get<std::string>();
}

Settings load_settings(const fs::path& file) {
  Settings s;
  // Set before anything else: string_value names s.file in its errors, and relative paths are
  // joined to its folder.
  s.file = files::absolute_normal(file);
  const std::string name = files::path_text(s.file);
  std::string body;
  try {
    body = json::file_text(files::read_file(s.file));
  } catch (const json::NotUtf8& e) {
    throw UserError("Файл настроек " + name + " не прочитан: " + e.what() + ".");
  }
  try {
    s.values = json::parse_limited(body);
  } catch (const json::Json::parse_error& e) {
    // The place only: the parser's own message quotes the text, which may
    // be a password.
    throw UserError("Файл настроек " + name + " не является корректным JSON: " + json::place_of(body, e.byte));
  }
  // Arrays and plain strings are valid JSON too, and assigning by key further down needs an
  // object.
  if (!s.values.is_object()) {
    throw UserError("Файл настроек " + name + " должен содержать JSON-объект.");
  }
  const fs::path base = s.file.parent_path();
  s.data_dir = resolve(s, "data_dir", "data", base);
  s.source_dir = resolve(s, "source_dir", "src", base);
  s.logs_dir = resolve(s, "logs_dir", "logs", base);
  // Beside the export by default: src -> src_extensions.
  fs::path export_folder = s.source_dir;
  while (export_folder.filename().empty() && export_folder.has_parent_path() && export_folder != export_folder.root_path())
    export_folder = export_folder.parent_path();
  s.extensions_dir = resolve(s, "extensions_dir",
                             files::path_text(export_folder.parent_path() /
                                              files::utf8_path(files::path_text(export_folder.filename()) + "_extensions"))
                                 .c_str(),
                             base);
  // Checked before resolve, which would turn an empty string into the settings folder and make the
  // server look configured.
  std::string bsl = string_value(s, s.values, "bsl_ls_path");
  if (!bsl.empty()) s.bsl_ls_path = resolve(s, "bsl_ls_path", "", base);
  s.values["data_dir"] = files::path_text(s.data_dir);
  s.values["source_dir"] = files::path_text(s.source_dir);
  s.values["logs_dir"] = files::path_text(s.logs_dir);
  s.values["bsl_ls_path"] = files::path_text(s.bsl_ls_path);
  return s;
}

Settings load_settings() {
  auto path = settings_path();
  if (!path) throw UserError(NO_SETTINGS_MESSAGE);
  return load_settings(*path);
}

bool onec_extensions(const Settings& s) {
  auto onec = s.values.find("onec");
  if (onec == s.values.end() || !onec->is_object()) return true;
  auto it = onec->find("extensions");
  if (it == onec->end() || it->is_null()) return true;
  if (!it->is_boolean())
    throw UserError("В файле настроек " + files::path_text(s.file) + " значение \"onec.extensions\" должно быть true или false.");
  return it->get<bool>();
}

std::string onec_password(const Settings& s, const std::optional<std::string>& env_value) {
  // When the variable is set, onec.password is not looked at, so a value of the wrong type there
  // throws nothing.
  if (env_value) return *env_value;
  auto onec = s.values.find("onec");
  if (onec == s.values.end() || !onec->is_object()) return {};
  return string_value(s, *onec, "password");
}

std::string onec_password(const Settings& s) {
  return onec_password(s, platform::get_env("KORVALIS_1C_PASSWORD"));
}

}  // namespace korvalis::cli
