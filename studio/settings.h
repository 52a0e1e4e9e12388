#pragma once
// The studio's own view of the installation: settings.json read again with
// the environment's overrides, the fixed limits, and branding.json.
//
//   value          variables, in order                 key                 default
//   data folder    ONEC_ANALYSIS                       data_dir            data beside settings.json (or beside app)
//   host           ONEC_STUDIO_HOST                    host                127.0.0.1
//   port           ONEC_STUDIO_PORT                    port                8767
//   password       ONEC_STUDIO_PASSWORD                password            (none)
//   model server   KORVALIS_AI_URL, OLLAMA_URL         ai_url              http://127.0.0.1:11434
//   model key      KORVALIS_AI_KEY                     ai_key              (none)
//   BSL LS         KORVALIS_BSL_LS                     bsl_ls_path         (none)
//   prefix         -                                   extension_prefix    Расш1_
//   fix rounds     -                                   extension_fix_rounds 1 (clamped to 0..2)
//   request limit  KORVALIS_REQUEST_SECONDS            request_seconds     30 (a whole number 1..3600,
//                                                                          else the default)
//
// Everything here is fixed when the studio starts, except branding.json,
// which is read anew at every use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "base/version.h"

namespace korvalis::studio {

namespace fs = std::filesystem;

inline constexpr int64_t MAX_POST = 30000;
inline constexpr size_t MAX_SOURCE_OUTPUT = 600000;
// The most declarations a /api/module answer lists (a real module has a
// few thousand at most); past them it says how many there are.
inline constexpr int64_t MODULE_SYMBOLS = 20000;
// Code points of a module's text per /api/module_text answer.
inline constexpr int64_t MODULE_TEXT_PIECE = 500000;
inline constexpr int64_t TREE_PAGE = 120;
// Versions per /api/history answer.
inline constexpr int64_t HISTORY_PAGE = 50;
// Seconds within which the head and body of a request must arrive, unless
// request_seconds says otherwise.
inline constexpr int REQUEST_SECONDS = 30;

// How the studio names itself in its answers and on the console.
inline constexpr const char* SERVER_NAME = "Korvalis/2.3";
using korvalis::CONSOLE_VERSION;

struct StudioSettings {
  fs::path file;        // the settings file that was loaded; empty when none
  json::Json values = json::Json::object();
  fs::path data_dir;
  std::string host;
  int port = 8767;
  std::string password;
  std::string ai_url;
  std::string ai_key;
  std::string bsl_ls;
  std::string extension_prefix;
  int fix_rounds = 1;
  int request_seconds = REQUEST_SECONDS;
  fs::path branding_file;  // chosen once at start; may not exist
  // The export folder (source_dir, relative to the settings file's folder,
  // "src" beside it by default; none without a settings file): where the
  // history is looked for first (explore/history.h).
  fs::path source_dir;

  fs::path index_db() const { return data_dir / "index.sqlite3"; }
  fs::path deps_db() const { return data_dir / "dependencies.sqlite3"; }
  fs::path meta_db() const { return data_dir / "metadata.sqlite3"; }
  fs::path drafts_dir() const { return data_dir / "drafts"; }
};

// Reads one environment variable; nothing when unset.
using Env = std::function<std::optional<std::string>(const char*)>;

// The studio's load, with the given environment and program folder.
// Throws UserError "Не удалось прочитать {candidate}: {error}" for a file
// that cannot be read or parsed, and the conversion's message for a port or
// fix-rounds value that is not a whole number.
StudioSettings load_settings(const Env& env, const fs::path& app_dir);
// The same with the real environment and the program's own folder.
StudioSettings load_settings();

// One value: the first listed variable that is set and not empty; else the
// file's value for `key` as text unless it is absent, null or ""; else the
// default.
std::string setting(const json::Json& values, const Env& env,
                    std::initializer_list<const char*> variables, const char* key,
                    const std::string& fallback);

// text::to_integer: a whole number written as text ("  42", "-1").
using text::to_integer;

// The defaults merged with the branding file's object, read now. A file
// that is absent, unreadable, not JSON or not an object changes nothing.
json::Json branding(const StudioSettings& settings);

// branding's "service_name" as text, cut to 80 characters.
std::string service_name(const StudioSettings& settings);

}  // namespace korvalis::studio
