/*
 * Runs the platform's Designer to write the configuration or its extensions to files, and reports
 * how that went. The settings become an OnecSettings, then a list of unquoted arguments that ends
 * with the target folder, so that callers can append options to the dump command. Quoting comes
 * last, in windows_command_line, and the process gets both the plain list and the quoted line.
 * dump_config tries an incremental dump where it can and falls back to a full one; dump_extensions
 * returns the platform's refusal as a value. Putting the written folder in place is left to the
 * rebuild.
 */
#include "cli/export.h"

#include <chrono>

#include "base/console.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace korvalis::cli {

namespace {

// The hint never repeats the password, whatever the platform wrote.
std::string without_password(std::string text, const std::string& password) {
  // An empty string is found at every position, so without this the loop below would insert stars
  // without end.
  if (password.empty()) return text;
  for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at))
    text.replace(at, password.size(), "***");
  return text;
}

}  // namespace

// A missing "onec" section, or one that is not an object, gives empty fields and no error here.
// The callers notice it later: dump_config by the empty exe, export_arguments by the missing base.
OnecSettings onec_settings(const Settings& s) {
  OnecSettings o;
  auto it = s.values.find("onec");
  if (it == s.values.end() || !it->is_object()) return o;
  o.exe = string_value(s, *it, "exe");
  o.server = string_value(s, *it, "server");
  o.base = string_value(s, *it, "base");
  o.file = string_value(s, *it, "file");
  o.user = string_value(s, *it, "user");
  return o;
}

// Values are joined to their switches without quotes: server srv and base trade give /Ssrv\trade,
// and windows_argument adds the quotes later.
std::vector<std::string> export_arguments(const OnecSettings& onec, const std::string& password,
                                          const fs::path& log_path, const fs::path& target) {
  std::vector<std::string> args;
  // A server base needs both names and wins over a file base. With only one of the two set,
  // onec.file is used if it is given.
  if (!onec.server.empty() && !onec.base.empty())
    args.push_back("/S" + onec.server + "\\" + onec.base);
  else if (!onec.file.empty())
    args.push_back("/F" + onec.file);
  else
    throw UserError("Не указана база 1С: заполните onec.server и onec.base или onec.file в settings.json");
  if (!onec.user.empty()) args.push_back("/N" + onec.user);
  if (!password.empty()) args.push_back("/P" + password);
  args.push_back("/DisableStartupDialogs");
  args.push_back("/DisableStartupMessages");
  args.push_back("/Out" + files::path_text(log_path));
  args.push_back("/DumpConfigToFiles");
  // The target stays last, because dump_config and extensions_arguments append their options for
  // /DumpConfigToFiles right after it.
  args.push_back(files::path_text(target));
  return args;
}

// Backslashes are counted when met and written once the next character shows what they mean. Two
// before a quote come out as 2 * 2 + 1 = 5, which reads back as two backslashes and a literal
// quote; two before a letter stay two.
std::string windows_quoted(std::string_view value) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; any
    // other backslashes stand for themselves.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string windows_argument(const std::string& arg) {
  // The prefixes are tried first, so /Nadmin becomes /N"admin" although it holds no blank. The
  // other switches export_arguments writes begin with /D and match none of these.
  for (const char* prefix : {"/S", "/F", "/N", "/P", "/Out"}) {
    const std::string_view p = prefix;
    // A bare prefix without a value is left to the general rule below.
    if (arg.size() > p.size() && std::string_view(arg).starts_with(p))
      return std::string(p) + windows_quoted(std::string_view(arg).substr(p.size()));
  }
  if (arg.find_first_of(" \t\"") != std::string::npos) return windows_quoted(arg);
  return arg;
}

std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args) {
  // The program's path goes between the quotes as it is, since a Windows file name cannot hold a
  // quote.
  std::string line = "\"" + exe + "\" DESIGNER";
  for (const auto& a : args) line += " " + windows_argument(a);
  return line;
}

namespace {

struct DumpRun {
  process::Result result;
  std::string log_text;
};

DumpRun run_dump(const OnecSettings& onec, const std::vector<std::string>& args, const fs::path& log_path) {
  std::vector<std::string> argv{onec.exe, "DESIGNER"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.command_line = windows_command_line(onec.exe, args);  // what Windows starts the platform with
  std::error_code ignored;
  // dump_config may come here twice with one log path, so the failed update's log goes before the
  // full dump writes its own. A log that cannot be removed does not stop the run.
  fs::remove(log_path, ignored);
  DumpRun run{process::run(argv, options), {}};
  // Without a log the text stays empty, and dump_config then turns to the captured output for its
  // message.
  if (fs::exists(log_path)) run.log_text = text::read_text_any(log_path);
  return run;
}

// The export copied file by file with the files' modification times, so
// that the rebuild after the dump reads again only what the platform wrote.
void copy_export(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path there = to / fs::relative(it->path(), from);
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), there);
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      // The iterator gives a folder before its contents, so the files copied next find their
      // parent in place.
      fs::create_directories(there);
    } else {
      fs::copy_file(it->path(), there, fs::copy_options::overwrite_existing);
      // Set after the copy, since writing the file would change its time again.
      fs::last_write_time(there, fs::last_write_time(it->path()));
    }
  }
}

// Only a boolean false turns the incremental dump off. A missing section, a missing key or a value
// of another type, such as the string "false", leaves it on.
bool incremental_wanted(const Settings& settings) {
  auto it = settings.values.find("onec");
  if (it == settings.values.end() || !it->is_object()) return true;
  auto flag = it->find("incremental");
  return flag == it->end() || !flag->is_boolean() || flag->get<bool>();
}

}  // namespace

void dump_config(const Settings& settings, const fs::path& target, const fs::path& previous) {
  const OnecSettings onec = onec_settings(settings);
  std::error_code ec;
  // Checked before the log folder and the target are touched, so a wrong path gives this message
  // and not a failed start.
  if (onec.exe.empty() || !fs::is_regular_file(files::utf8_path(onec.exe), ec)) {
    throw UserError("Не найден 1cv8.exe: " + (onec.exe.empty() ? std::string("путь не задан") : onec.exe) +
                    ". Укажите onec.exe в settings.json или выгрузите конфигурацию вручную и запустите "
                    "index --skip-dump.");
  }
  const std::string password = onec_password(settings);
  files::create_folders(settings.logs_dir);
  const fs::path log_path = settings.logs_dir / "dump.log";
  fs::remove(log_path);
  const std::vector<std::string> args = export_arguments(onec, password, log_path, target);

  console::log("Выгрузка конфигурации в файлы (для большой базы это может занять 10–30 минут)…");
  // Not restarted for the fallback: after a failed update, the time logged for the full dump
  // includes the copying and the failed attempt.
  const auto start = std::chrono::steady_clock::now();
  // Only what changed since the dump that wrote `previous`, where it can.
  if (!previous.empty() && incremental_wanted(settings) &&
      fs::is_regular_file(previous / "ConfigDumpInfo.xml", ec)) {
    // The platform updates what it finds here, so files of another origin must not mix with the
    // copy.
    fs::remove_all(target);
    copy_export(previous, target);
    // A copy of the list, because the full dump below needs `args` without these options.
    std::vector<std::string> update = args;
    update.insert(update.end(), {"-update", "-force", "-getChanges",
                                 files::path_text(settings.logs_dir / CHANGES_FILE)});
    const DumpRun r = run_dump(onec, update, log_path);
    if (r.result.exit_code == 0 && fs::is_regular_file(target / "Configuration.xml", ec)) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      console::log("Выгрузка изменений завершена за " + std::to_string(seconds) + " с");
      return;
    }
    console::log("Платформа не выгрузила изменения (код " + std::to_string(r.result.exit_code) +
                 "), выгружается вся конфигурация.");
    // The failed update may have changed part of the copy, so the full dump starts without it.
    fs::remove_all(target);
  }

  const DumpRun run = run_dump(onec, args, log_path);
  const process::Result& r = run.result;
  const std::string& log_text = run.log_text;

  // Exit code 0 without a Configuration.xml is a failure too; the message then shows code 0.
  if (r.exit_code != 0 || !fs::is_regular_file(target / "Configuration.xml", ec)) {
    // The end of the log is kept, and the second strip removes blanks the cut may have left at its
    // start.
    std::string hint(text::strip(text::tail(text::strip(log_text), 1500)));
    if (hint.empty()) {
      // The error stream is preferred; standard output serves when that is empty.
      const std::string& output = r.err.empty() ? r.out : r.err;
      hint = text::strip(text::tail(text::replace_invalid_utf8(output), 800));
    }
    hint = without_password(hint, password);
    throw UserError("Выгрузка не удалась (код " + std::to_string(r.exit_code) + "). Сообщение 1С:\n" +
                    (hint.empty() ? std::string("нет") : hint) +
                    "\nПроверьте путь к базе, пользователя и пароль; база не должна быть открыта в "
                    "монопольном режиме.");
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  console::log("Выгрузка завершена за " + std::to_string(seconds) + " с");
}

std::vector<std::string> extensions_arguments(const OnecSettings& onec, const std::string& password,
                                              const fs::path& log_path, const fs::path& target) {
  std::vector<std::string> args = export_arguments(onec, password, log_path, target);
  args.push_back(ALL_EXTENSIONS);
  return args;
}

// Does not check onec.exe itself: cmd_index calls it after dump_config, which does. Missing base
// settings still throw, from export_arguments, and so do failures to prepare the folders.
ExtensionsDump dump_extensions(const Settings& settings, const fs::path& target) {
  const OnecSettings onec = onec_settings(settings);
  const std::string password = onec_password(settings);
  fs::create_directories(settings.logs_dir);
  const fs::path log_path = settings.logs_dir / "dump_extensions.log";
  fs::remove(log_path);
  // Made here so that it exists even when the platform writes no extension: the rebuild renames it
  // into place.
  fs::create_directories(target);
  const std::vector<std::string> args = extensions_arguments(onec, password, log_path, target);
  std::vector<std::string> argv{onec.exe, "DESIGNER"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.command_line = windows_command_line(onec.exe, args);
  const process::Result r = process::run(argv, options);
  if (r.exit_code != 0) {
    std::string hint = fs::exists(log_path) ? text::read_text_any(log_path) : std::string();
    if (text::strip(hint).empty()) hint = text::replace_invalid_utf8(r.err.empty() ? r.out : r.err);
    // One line: the platform's message with its line breaks as blanks.
    for (char& c : hint)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    hint = without_password(text::cut(std::string(text::strip(hint)), 300), password);
    return {false, "Расширения не выгружены (код " + std::to_string(r.exit_code) +
                       "): " + (hint.empty() ? std::string("нет сообщения") : hint) +
                       ". Индекс строится без новых расширений."};
  }
  // An extension is a direct subfolder with a Configuration.xml of its own; other entries do not
  // count.
  size_t count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target, ec))
    if (fs::is_regular_file(e.path() / "Configuration.xml", ec)) ++count;
  // Still `exported`, so the rebuild puts the empty folder in place and extensions gone from the
  // base leave the export too.
  if (count == 0) return {true, "Расширений в базе нет"};
  return {true, "Выгружено расширений: " + std::to_string(count)};
}

}  // namespace korvalis::cli
