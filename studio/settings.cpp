/*
 * Builds the studio's settings from the environment, one JSON settings file and built-in defaults,
 * and reads the branding on demand. load_settings takes the first candidate file that holds a JSON
 * object, anchors its relative paths, then draws most values through setting(), where a non-empty
 * variable beats the file and the file beats the default. An unreadable settings file or a port
 * out of range ends in a UserError, while a bad request_seconds or branding file falls back to
 * defaults. branding() and service_name() need the finished settings and read the branding file
 * anew on each call.
 */
#include "studio/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/text.h"

namespace korvalis::studio {

namespace {

bool is_file(const fs::path& p) {
  // With the error_code overload a path that cannot be examined counts as no file instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A JSON value as text: a string as it stands, anything else as JSON.
std::string as_text(const json::Json& v) {
  return v.is_string() ? v.get<std::string>() : json::dump(v);
}

// A relative, non-empty path key joined to the settings file's folder.
void resolve_key(json::Json& values, const char* key, const fs::path& base) {
  auto it = values.find(key);
  if (it == values.end() || !it->is_string() || it->get<std::string>().empty()) return;
  fs::path p = files::utf8_path(it->get<std::string>());
  // With the settings in /opt/k, "data" becomes /opt/k/data whatever the working directory is.
  // Values from the environment do not pass through here.
  if (!p.is_absolute()) *it = files::path_text(files::absolute_normal(base / p));
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// extension_fix_rounds: a number is cut toward zero, text must be whole.
int64_t fix_rounds_value(const json::Json& values) {
  auto it = values.find("extension_fix_rounds");
  // Absent, null and empty all mean one round; load_settings later clamps every result to 0..2.
  if (it == values.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
    return 1;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = std::trunc(it->get<double>());
    if (!std::isfinite(d)) return to_integer(json::dump(*it));
    // The clamp must come before the cast, since converting a double outside the range of int64_t
    // is undefined. 2.9 has become 2 by here, and 1e300 becomes 1000000000.
    return static_cast<int64_t>(std::clamp(d, -1e9, 1e9));
  }
  return to_integer(as_text(*it));
}

// request_seconds: a whole number 1..3600; anything else leaves the default.
//   "request_seconds": 2      ->  2
//   "request_seconds": "0"    ->  30
//   "request_seconds": 2.5    ->  30
int request_seconds_value(const json::Json& values, const Env& env) {
  try {
    const int64_t n = to_integer(setting(values, env, {"KORVALIS_REQUEST_SECONDS"}, "request_seconds", ""));
    // The range is checked on 64 bits, so the narrowing to int cannot change the number.
    if (n >= 1 && n <= 3600) return static_cast<int>(n);
  } catch (const UserError&) {
    // Not a whole number: the default stands.
  }
  return REQUEST_SECONDS;
}

}  // namespace

// The variables are tried in the order given. An empty one counts as unset, so it cannot blank a
// value from the file: an empty ONEC_STUDIO_PASSWORD leaves the file's password in force. A file's
// number arrives as text, 8767 as "8767".
std::string setting(const json::Json& values, const Env& env,
                    std::initializer_list<const char*> variables, const char* key,
                    const std::string& fallback) {
  for (const char* name : variables) {
    if (auto v = env(name); v && !v->empty()) return *v;
  }
  auto it = values.find(key);
  if (it != values.end() && !it->is_null()) {
    std::string v = as_text(*it);
    if (!v.empty()) return v;
  }
  return fallback;
}

StudioSettings load_settings(const Env& env, const fs::path& app_dir) {
  StudioSettings s;
  std::vector<fs::path> candidates;
  if (auto v = env("KORVALIS_SETTINGS"); v && !v->empty()) candidates.push_back(files::utf8_path(*v));
  candidates.push_back(app_dir.parent_path() / "settings.json");
  candidates.push_back(app_dir / "settings.json");
  for (const auto& candidate : candidates) {
    if (!is_file(candidate)) continue;
    json::Json parsed;
    // Declared outside the try because the parse_error handler needs the text to turn the byte
    // offset into a place.
    std::string text;
    try {
      text = json::file_text(files::read_file(candidate));
      parsed = json::parse_limited(text);
    } catch (const json::Json::parse_error& e) {
      // The place only: the parser's own message quotes the text, which may
      // be a password.
      throw UserError("Не удалось прочитать " + files::path_text(candidate) + ": " + json::place_of(text, e.byte));
    } catch (const std::exception& e) {
      throw UserError("Не удалось прочитать " + files::path_text(candidate) + ": " + e.what());
    }
    // Valid JSON that is not an object, such as a list, is passed over for the next candidate,
    // whereas a file that fails to parse stops the load.
    if (!parsed.is_object()) continue;
    s.file = files::absolute_normal(candidate);
    // s.file must be set by now, as its folder is the base for both keys.
    resolve_key(parsed, "data_dir", s.file.parent_path());
    resolve_key(parsed, "bsl_ls_path", s.file.parent_path());
    s.values = std::move(parsed);
    break;
  }

  const json::Json& v = s.values;
  // By default the installation's own data folder: "data" beside the
  // settings file, or beside `app` when there is none.
  const fs::path installation = s.file.empty() ? app_dir.parent_path() : s.file.parent_path();
  s.data_dir = files::absolute_normal(files::utf8_path(
      setting(v, env, {"ONEC_ANALYSIS"}, "data_dir", files::path_text(installation / "data"))));
  s.host = setting(v, env, {"ONEC_STUDIO_HOST"}, "host", "127.0.0.1");
  const int64_t port = to_integer(setting(v, env, {"ONEC_STUDIO_PORT"}, "port", "8767"));
  // Checked before the narrowing below, so 65536 is refused, not wrapped. 0 is accepted.
  if (port < 0 || port > 65535) throw UserError("Некорректный порт: " + std::to_string(port));
  s.port = static_cast<int>(port);
  s.password = setting(v, env, {"ONEC_STUDIO_PASSWORD"}, "password", "");
  s.ai_url = strip_trailing_slashes(
      setting(v, env, {"KORVALIS_AI_URL", "OLLAMA_URL"}, "ai_url", "http://127.0.0.1:11434"));
  s.ai_key = setting(v, env, {"KORVALIS_AI_KEY"}, "ai_key", "");
  s.bsl_ls = setting(v, env, {"KORVALIS_BSL_LS"}, "bsl_ls_path", "");
  s.extension_prefix = setting(v, env, {}, "extension_prefix", "Расш1_");
  s.fix_rounds = static_cast<int>(std::clamp<int64_t>(fix_rounds_value(v), 0, 2));
  s.request_seconds = request_seconds_value(v, env);

  // source_dir comes from the file alone, with no variable for it; without a settings file the
  // field is left untouched.
  if (!s.file.empty()) {
    const auto source = v.find("source_dir");
    const std::string given = source != v.end() && source->is_string() ? source->get<std::string>() : "";
    const fs::path p = files::utf8_path(given.empty() ? std::string("src") : given);
    s.source_dir = p.is_absolute() ? p : files::absolute_normal(s.file.parent_path() / p);
  }

  const fs::path in_data = s.data_dir / "branding.json";
  // The fallback path is not checked here; branding() tests for the file itself.
  s.branding_file = is_file(in_data) ? in_data : app_dir / "branding.json";
  return s;
}

StudioSettings load_settings() {
  return load_settings([](const char* name) { return platform::get_env(name); },
                       platform::executable_dir());
}

json::Json branding(const StudioSettings& settings) {
  json::Json b = {{"service_name", "Korvalis"}, {"models", json::Json::object()}, {"agent_max_steps", 5}};
  try {
    if (!is_file(settings.branding_file)) return b;
    json::Json file = json::parse_limited(json::file_text(files::read_file(settings.branding_file)));
    if (file.is_object()) {
      // Keys replace defaults whole, so a file's "models" is not merged with the default. Parsing
      // has finished by now, so a malformed file changes nothing in b.
      for (auto it = file.begin(); it != file.end(); ++it) b[it.key()] = it.value();
    }
  } catch (const std::exception&) {
    // A broken branding file leaves the defaults in force.
  }
  return b;
}

std::string service_name(const StudioSettings& settings) {
  const json::Json b = branding(settings);
  auto it = b.find("service_name");
  // A null in the branding file overwrites the default name, hence the second fallback here.
  if (it == b.end() || it->is_null()) return "Korvalis";
  return text::cut(text::replace_invalid_utf8(as_text(*it)), 80);
}

}  // namespace korvalis::studio
