/*
 * Runs an outside BSL analyser over one piece of code in a throwaway folder and turns its JSON
 * report into sorted diagnostics. run_bsl_ls drives the whole path: bsl_ls_command resolves the
 * program, the source and configuration are written, the child runs, and parse_report reads what
 * it left behind. A missing server, a failed start, a timeout or an absent report comes back as a
 * status with a message, whereas an unreadable report or a folder that cannot be created throws
 * UserError. Calls share nothing but constant tables and two empty JSON values.
 */
#include "extension/bsl_ls.h"

#include <algorithm>
#include <charconv>

#include "base/errors.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"

namespace korvalis::extension {

namespace fs = std::filesystem;

namespace {

// The last n code points of s, undecodable bytes replaced.
std::string tail(std::string_view bytes, size_t n) {
  const std::string s = text::replace_invalid_utf8(bytes);
  size_t total = text::code_points(s), i = 0;
  // Skips total - n code points from the front, so i ends on a character boundary: with 5 code
  // points and n = 3 it steps over 2. A text of n or fewer is returned whole.
  for (; total > n; --total) text::next_code_point(s, i);
  return s.substr(i);
}

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()); }

// The severity words the workshop acts on.
constexpr std::pair<std::string_view, Severity> SEVERITY_WORDS[] = {
    {"Error", Severity::error},
    {"Warning", Severity::warning},
};

// The words of the statuses, in the order of BslStatus.
constexpr std::string_view STATUS_NAMES[] = {"ok", "missing", "error"};

[[noreturn]] void bad_report(const std::string& why) {
  throw UserError("Отчёт BSL LS не прочитан: " + why);
}

// The largest position kept; a report's larger values are cut to it, its
// negative ones to 0, so that a position plus one always fits.
constexpr int64_t MAX_POSITION = 2147483646;

int64_t clamp_position(int64_t v) { return std::clamp<int64_t>(v, 0, MAX_POSITION); }

// A position member of the report: absent -> 0; an integer, a whole
// number written as a float, or a string of digits -> its value, within
// 0..MAX_POSITION.
int64_t position(const nlohmann::json& start, const char* name) {
  // `start` must be a JSON object here; object_member guarantees that for parse_report.
  const auto it = start.find(name);
  if (it == start.end()) return 0;
  // The unsigned test has to come first, because nlohmann's is_number_integer is also true for
  // unsigned values. Reading one above the int64_t range as signed could make it negative, and it
  // would be cut to 0 instead of MAX_POSITION.
  if (it->is_number_unsigned())
    return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), MAX_POSITION));
  if (it->is_number_integer()) return clamp_position(it->get<int64_t>());
  if (it->is_number_float()) {
    // Converted only once it is known to fit: a cast of 1e300 is undefined.
    const double v = it->get<double>();
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0 and
    // never reaches the cast.
    if (!(v > 0)) return 0;
    return v >= static_cast<double>(MAX_POSITION) ? MAX_POSITION : static_cast<int64_t>(v);
  }
  if (it->is_string()) {
    // get_ref avoids a temporary string: `s` is a view into the report's own text and stays valid
    // while the report lives.
    const std::string_view s = text::strip(it->get_ref<const std::string&>());
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole stripped text has to be consumed: " 12 " gives 12 and "-3" gives 0, while "12a"
    // stops early and falls through to bad_report, as does a number too large for int64_t.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return clamp_position(v);
  }
  bad_report(std::string("\"") + name + "\" не является числом: " + it->dump());
}

// A text member: absent or null -> the default, a string as it is, any
// other value as its JSON text.
std::string text_member(const nlohmann::json& d, const char* name, std::string fallback) {
  const auto it = d.find(name);
  if (it == d.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // The replace handler keeps dump from throwing on invalid UTF-8. A numeric code such as 42
  // becomes "42".
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Members that hold an array; absent or null -> none.
const nlohmann::json& array_member(const nlohmann::json& object, const char* name) {
  // A static value, because the function returns a reference that callers iterate over; a local
  // array would be gone by then.
  static const nlohmann::json none = nlohmann::json::array();
  if (!object.is_object()) bad_report("ожидался объект JSON");
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return none;
  if (!it->is_array()) bad_report(std::string("\"") + name + "\" не является списком");
  return *it;
}

// An object member; absent, null or not an object -> an empty object.
const nlohmann::json& object_member(const nlohmann::json& object, const char* name) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!object.is_object()) return empty;
  const auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : empty;
}

}  // namespace

Severity severity_of(std::string_view word) {
  for (const auto& [name, severity] : SEVERITY_WORDS)
    if (name == word) return severity;
  return Severity::other;
}

std::string_view status_name(BslStatus status) { return STATUS_NAMES[static_cast<size_t>(status)]; }

// The inverse of status_name: the index found in STATUS_NAMES is cast back, so a new status needs
// its word at the matching position.
std::optional<BslStatus> status_named(std::string_view word) {
  for (size_t i = 0; i < std::size(STATUS_NAMES); ++i)
    if (STATUS_NAMES[i] == word) return static_cast<BslStatus>(i);
  return std::nullopt;
}

std::vector<Diagnostic> parse_report(std::string bytes) {
  // The three bytes are the UTF-8 byte order mark, which the JSON parser should not have to deal
  // with.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  nlohmann::json report;
  try {
    report = json::parse_limited(bytes);
  } catch (const nlohmann::json::exception& e) {
    bad_report(std::string("не JSON (") + e.what() + ")");
  }
  std::vector<Diagnostic> found;
  for (const auto& info : array_member(report, "fileinfos")) {
    for (const auto& d : array_member(info, "diagnostics")) {
      if (!d.is_object()) bad_report("ожидался объект JSON");
      const nlohmann::json& start = object_member(object_member(d, "range"), "start");
      Diagnostic diag;
      diag.line = position(start, "line") + 1;
      diag.col = position(start, "character") + 1;
      diag.severity = text_member(d, "severity", "Information");
      diag.code = text_member(d, "code", "");
      diag.message = text_member(d, "message", "");
      found.push_back(std::move(diag));
    }
  }
  const auto rank = [](const Diagnostic& d) { return severity_of(d.severity); };
  std::stable_sort(found.begin(), found.end(), [&](const Diagnostic& a, const Diagnostic& b) {
    return std::pair(rank(a), a.line) < std::pair(rank(b), b.line);
  });
  return found;
}

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as "not a file" instead of
  // throwing.
  return fs::is_regular_file(p, ec);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Diagnostic& d) {
  j = nlohmann::ordered_json{{"line", d.line},
                             {"col", d.col},
                             {"severity", d.severity},
                             {"code", d.code},
                             {"message", d.message}};
}

void to_json(nlohmann::ordered_json& j, const BslResult& r) {
  j = nlohmann::ordered_json{
      {"status", status_name(r.status)}, {"diagnostics", r.diagnostics}, {"message", r.message}};
}

std::optional<std::vector<std::string>> bsl_ls_command(std::string_view bsl_ls_path) {
  const std::string value(text::strip(bsl_ls_path));
  if (value.empty()) return std::nullopt;
  const fs::path path = files::utf8_path(value);
  // A value ending in .jar is settled in this branch: if the archive or java is not found there is
  // no fallback to the PATH search below.
  if (text::fold_case(value).ends_with(".jar")) {
    const auto java = process::find_executable("java");
    if (!java || !is_file(path)) return std::nullopt;
    return std::vector<std::string>{java->string(), "-Xmx1g", "-jar",
                                    files::path_text(files::absolute_normal(path))};
  }
  // A file reachable from the current folder wins over a program of the same name on PATH. The
  // path is made absolute because run_bsl_ls starts the child in another folder, where a relative
  // one would no longer resolve.
  if (is_file(path)) return std::vector<std::string>{files::path_text(files::absolute_normal(path))};
  if (const auto found = process::find_executable(value); found && is_file(*found))
    return std::vector<std::string>{found->string()};
  return std::nullopt;
}

BslResult run_bsl_ls(std::string_view code, std::string_view module_path,
                     std::string_view bsl_ls_path, std::chrono::seconds timeout) {
  const auto command = bsl_ls_command(bsl_ls_path);
  if (!command) return {BslStatus::missing, {}, std::string(BSL_LS_MISSING)};

  const files::TempDir work("korvalis_bslls_");  // removed on every way out
  const fs::path root = files::absolute_normal(work.path());
  fs::path source = root / "src";
  std::string part;
  // The slash added at the end flushes the last part through the same branch as the others.
  // "a/../b\Module.bsl" becomes src/a/b/Module.bsl: ".." is dropped, not resolved, and empty parts
  // from leading or doubled slashes vanish.
  for (const char c : std::string(module_path) + "/") {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    // "." and ".." would lead out of the working folder: dropped.
    if (!part.empty() && part != "." && part != "..") source /= files::utf8_path(part);
    part.clear();
  }
  if (source == root / "src") source /= "Module.bsl";  // no path given: a plain module
  const fs::path out = root / "out";
  const fs::path config = root / ".bsl-language-server.json";
  std::error_code ec;
  fs::create_directories(source.parent_path(), ec);
  if (ec) throw UserError("Не удалось создать папку " + files::path_text(source.parent_path()));
  files::write_file(source, std::string(code) + "\n");
  fs::create_directories(out, ec);
  if (ec) throw UserError("Не удалось создать папку " + files::path_text(out));
  files::write_file(config, "{\"language\": \"ru\"}");

  std::vector<std::string> argv = *command;
  argv.insert(argv.end(), {"--analyze", "--srcDir", files::path_text(root / "src"), "--reporter", "json",
                           "--outputDir", files::path_text(out), "--configuration", files::path_text(config)});
  process::Result child;
  try {
    // A UserError from starting the child becomes an error status, so the caller gets a result
    // instead of an exception.
    child = process::run(argv, {.cwd = out, .env = {}, .timeout = timeout});
  } catch (const UserError& e) {
    return {BslStatus::error, {}, std::string("BSL LS не запустился: ") + e.what()};
  }
  // Tested before looking for the report, so whatever a stopped child had written so far is not
  // parsed.
  if (child.timed_out)
    return {BslStatus::error, {},
            "BSL LS не запустился: " + (*command)[0] + " не завершился за " +
                seconds_text(timeout) + " с и остановлен"};

  fs::path report = out / "bsl-json.json";
  if (!is_file(report)) report = root / "bsl-json.json";
  // Without a report the end of the child's output is the only explanation available; stderr is
  // preferred, and stdout is used when stderr is empty.
  if (!is_file(report))
    return {BslStatus::error, {},
            "BSL LS не создал отчёт. " + tail(child.err.empty() ? child.out : child.err, 400)};
  // Outside the try block above, so a UserError from parse_report reaches the caller. The report
  // is read before `work` is destroyed and its folder removed.
  return {BslStatus::ok, parse_report(files::read_file(report)), ""};
}

}  // namespace korvalis::extension
