/*
 * Builds the installation report: a check looks at one part of the setup and returns a Line of
 * mark, text and hint, which doctor_report prints at once and folds into the exit code. Only ✗
 * turns that code into 1; ! merely informs. The checks do not depend on each other's results, and
 * one that throws becomes a failed line while the next still runs. Some return no line when they
 * have nothing to say.
 */
#include "cli/doctor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/errors.h"
#include "base/files.h"
#include "base/http.h"
#include "base/sqlite.h"
#include "dependencies/read.h"
#include "extension/bsl_ls.h"
#include "indexer/read.h"
#include "llm/client.h"
#include "metadata/card.h"

namespace korvalis::cli {

namespace {

// A result mark and what it does to the exit code.
constexpr std::string_view PASSED = "✓";   // nothing
constexpr std::string_view WARNING = "!";  // nothing
constexpr std::string_view FAILED = "✗";   // exit code 1

struct Line {
  // Views one of the three constants above, which live as long as the program; a view of a
  // temporary string would dangle once the Line is returned.
  std::string_view mark;
  std::string text;
  std::string hint;  // shown only under a mark other than ✓
};

// The databases in the order of the report, with the rows that are counted.
struct DatabaseCheck {
  // Without the extension: database_line appends ".sqlite3" to get both the file to open and the
  // name shown.
  const char* name;
  // Decides only the mark of an absent file, ✗ or !; one that is empty or cannot be read fails
  // either way.
  bool required;
  int64_t (*entries)(sqlite::Db&);  // the rows that show the database is filled
};
constexpr DatabaseCheck DATABASES[] = {
    {"index", true, indexer::module_count},
    {"dependencies", true, dependencies::reference_count},
    {"metadata", false, metadata::object_count},
};

constexpr double FRESH_DAYS = 14;
constexpr std::chrono::seconds MODEL_LIST_WAIT{10};
constexpr std::chrono::seconds BSL_LS_WAIT{240};
constexpr int DEFAULT_PORT = 8767;
constexpr std::string_view LOOPBACK_HOSTS[] = {"127.0.0.1", "localhost", "::1"};

// The two-line module the BSL Language Server is asked to analyse.
constexpr std::string_view TEST_MODULE = "Процедура Тест()\nКонецПроцедуры";
constexpr std::string_view TEST_MODULE_PATH = "CommonModules/Тест/Ext/Module.bsl";

// Gives a shared empty object when "onec" is absent or not an object, so that callers look up keys
// without a test of their own. Otherwise the reference points into `s` and must not outlive it.
const json::Json& onec_object(const Settings& s) {
  static const json::Json empty = json::Json::object();
  auto it = s.values.find("onec");
  return it != s.values.end() && it->is_object() ? *it : empty;
}

// A read-only connection that leaves the folder as it was. A database in WAL
// mode makes even a read-only reader create its "-wal" and "-shm" files; the
// builders never write a published database in place (they replace it whole),
// so without a "-wal" file beside it the file can be read as immutable.
sqlite::Db open_untouched(const fs::path& path) {
  std::error_code ec;
  // The += extends the file name itself, where / would add a folder level: index.sqlite3 becomes
  // index.sqlite3-wal. If the test itself fails, the file counts as absent.
  if (fs::exists(fs::path(path) += "-wal", ec)) return sqlite::open_read_only(path);
  // SQLITE_OPEN_URI has SQLite parse the name as a URI, which gives immutable=1 its effect: no
  // locks are taken and changes to the file are not looked for. That is right only while nobody
  // writes the file in place.
  return sqlite::Db::open_name(sqlite::file_uri(path, "ro") + "&immutable=1",
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

Line database_line(const Settings& s, const DatabaseCheck& db) {
  const std::string file = std::string(db.name) + ".sqlite3";
  const fs::path path = s.data_dir / file;
  std::error_code ec;
  if (!fs::exists(path, ec))
    return {db.required ? FAILED : WARNING, file + " не найден", "Запустите update-index.ps1"};
  try {
    int64_t count = 0;
    {
      // The inner block ends the connection's life as soon as the rows are counted, before the
      // file's time is read.
      sqlite::Db conn = open_untouched(path);
      count = db.entries(conn);
    }
    const auto changed = fs::last_write_time(path);
    const std::chrono::duration<double> age = fs::file_time_type::clock::now() - changed;
    const double days = age.count() / 86400.0;
    // An empty database fails however recent it is. Otherwise the exact age decides, not the
    // rounded one in the text: 13.9 days are shown as 14 and still pass, while exactly 14 give a
    // warning.
    const std::string_view mark = count == 0 ? FAILED : days < FRESH_DAYS ? PASSED : WARNING;
    return {mark,
            file + ": " + std::to_string(count) + " записей, обновлён " + std::to_string(age_days(age)) +
                " дн. назад",
            "Индекс пуст или устарел: запустите update-index.ps1"};
  } catch (const std::exception& e) {
    // Caught here although doctor_report would catch it too, so that the line names the file and
    // carries a hint.
    return {FAILED, file + " повреждён: " + e.what(), "Удалите файл и запустите update-index.ps1"};
  }
}

// The checks' counts the last rebuild wrote into last_update.json; nothing
// when it wrote none.
std::optional<Line> problems_line(const Settings& s) {
  std::error_code ec;
  const fs::path file = s.data_dir / "last_update.json";
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  // With exceptions switched off by the last argument, malformed JSON yields a discarded value.
  // That is not an object, so the next test treats it like a stamp without counts.
  const json::Json stamp = json::Json::parse(files::read_file(file), nullptr, false);
  // The order matters: on a const object, [] with a missing key is undefined behaviour, so
  // contains has to be asked first.
  if (!stamp.is_object() || !stamp.contains("problems") || !stamp["problems"].is_object()) return std::nullopt;
  const json::Json& p = stamp["problems"];
  const int64_t errors = p.value("error", int64_t{0}), warnings = p.value("warning", int64_t{0});
  // Errors in the configuration give only !, so they never fail the installation check. Warnings
  // alone keep ✓, which also suppresses the hint.
  return Line{errors ? WARNING : PASSED,
              "Проверки конфигурации: ошибок " + std::to_string(errors) + ", предупреждений " +
                  std::to_string(warnings),
              "Список ошибок: korvalis check"};
}

Line model_server_line(const Settings& s) {
  const llm::AiServer server =
      llm::ai_server(string_value(s, s.values, "ai_url"), string_value(s, s.values, "ai_key"));
  if (server.url.empty())
    return {FAILED, "Не задан ai_url", "Укажите адрес ИИ-сервера в settings.json"};
  const std::string url = http::shown_url(server.url);
  // Shared by a request that threw, a body that is not JSON and one that is not an object, so all
  // three carry the same hint.
  const auto unreachable = [&](const std::string& reason) {
    return Line{FAILED, "ИИ-сервер " + url + " недоступен: " + reason, "Проверьте интернет, прокси и адрес ai_url"};
  };
  http::Request request;
  request.url = server.url + "/api/tags";
  request.headers = llm::ai_headers(server);
  request.timeout = MODEL_LIST_WAIT;
  request.max_body = llm::MODEL_LIST_MAX;
  http::Response answer;
  try {
    answer = http::fetch(request);
  } catch (const std::exception& e) {
    return unreachable(e.what());
  }
  // A returned answer may still be a refusal. Statuses 401 and 403 point to the key; others from
  // 400 up, such as 429 or 500, get the general hint.
  if (answer.status >= 400)
    return {FAILED, "ИИ-сервер " + url + " ответил " + std::to_string(answer.status),
            answer.status == 401 || answer.status == 403 ? "Ключ не принят: проверьте ai_key"
                                                        : "Лимит исчерпан или сервер недоступен"};
  json::Json body;
  try {
    body = json::parse_limited(answer.body);
  } catch (const json::Json::exception&) {
    return unreachable("ответ не в формате JSON");
  }
  if (!body.is_object()) return unreachable("ответ не является объектом JSON");
  // Stays 0 when "models" is missing or not an array, which then fails just like an empty list.
  size_t count = 0;
  if (auto models = body.find("models"); models != body.end() && models->is_array()) count = models->size();
  return {count > 0 ? PASSED : FAILED, "ИИ-сервер " + url + ": моделей " + std::to_string(count),
          "На сервере нет моделей"};
}

// A path pasted with Explorer's "Copy as path" keeps its quotes, and no
// file has them in its name.
bool has_quotes(std::string_view path) { return path.find('"') != std::string_view::npos; }

Line bsl_ls_line(const Settings& s) {
  const std::string configured = files::path_text(s.bsl_ls_path);
  // Tested first, so that a quoted path gets the hint about its quotes whatever bsl_ls_command
  // would make of it.
  if (has_quotes(configured))
    return {FAILED, "BSL Language Server: путь в bsl_ls_path взят в кавычки",
            "Уберите кавычки вокруг пути в bsl_ls_path в settings.json"};
  // No server configured is only a warning; one that is configured but does not answer properly
  // fails below.
  if (!extension::bsl_ls_command(configured))
    return {WARNING, "BSL Language Server не настроен: доработки проверяются без него",
            "Укажите bsl_ls_path в settings.json (install.ps1 не меняет уже созданный settings.json)"};
  const std::string hint = "Проверьте bsl_ls_path; для .jar нужна Java 21+";
  try {
    // Asks for a real analysis instead of only looking for the file. What it finds in the test
    // module is ignored: the status alone decides.
    const extension::BslResult r = extension::run_bsl_ls(TEST_MODULE, TEST_MODULE_PATH, configured, BSL_LS_WAIT);
    if (r.status == extension::BslStatus::ok) return {PASSED, "BSL Language Server отвечает", ""};
    return {FAILED, r.message, hint};
  } catch (const std::exception& e) {
    return {FAILED, std::string("BSL Language Server: ") + e.what(), hint};
  }
}

Line export_line(const Settings& s) {
  const json::Json& onec = onec_object(s);
  // Manual mode returns before onec.exe is looked at, so a missing executable is no failure there.
  if (string_value(s, onec, "mode") == "manual")
    return {WARNING, "Выгрузка конфигурации вручную (onec.mode = manual)", ""};
  const std::string exe = string_value(s, onec, "exe");
  std::error_code ec;
  const bool found = !exe.empty() && fs::is_regular_file(files::utf8_path(exe), ec);
  // Quotes are considered only once the file was not found, to replace the general hint below with
  // the exact one.
  if (!found && has_quotes(exe))
    return {FAILED, "1cv8.exe: " + exe + " (путь в кавычках)", "Уберите кавычки вокруг пути в onec.exe в settings.json"};
  return {found ? PASSED : FAILED, "1cv8.exe: " + (exe.empty() ? std::string("не задан") : exe),
          "Укажите onec.exe или переключите onec.mode на manual"};
}

// The configured port; nothing when `port` is not a whole number from 1 to 65535.
std::optional<int> port_value(const Settings& s) {
  auto it = s.values.find("port");
  if (it == s.values.end() || it->is_null()) return DEFAULT_PORT;
  // A port written as text ("8767") or as a fraction (8767.0) is refused here, not converted.
  if (!it->is_number_integer()) return std::nullopt;
  const int64_t port = it->get<int64_t>();
  // Has to precede any narrowing: 70000 would otherwise reach port_taken, whose cast to unsigned
  // short would turn it into 4464.
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_taken(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // Blocks until the attempt ends, so io needs no run(). With `ec` a refusal does not throw; any
  // failure to connect reads as a free port.
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

Line port_line(const Settings& s) {
  const std::optional<int> port = port_value(s);
  // port_value gives nothing only for a key that is present, since an absent one means the
  // default, so at("port") finds its value.
  if (!port)
    return {FAILED, "Неверный port в settings.json: " + json::dump(s.values.at("port")),
            "Укажите port числом от 1 до 65535"};
  const std::string p = std::to_string(*port);
  if (port_taken(*port)) return {WARNING, "Порт " + p + " занят (возможно, студия уже запущена)", ""};
  return {PASSED, "Порт " + p + " свободен", ""};
}

std::optional<Line> network_line(const Settings& s) {
  const std::string host = string_value(s, s.values, "host", "127.0.0.1");
  if (std::find(std::begin(LOOPBACK_HOSTS), std::end(LOOPBACK_HOSTS), host) != std::end(LOOPBACK_HOSTS))
    return std::nullopt;
  if (!string_value(s, s.values, "password").empty()) return std::nullopt;
  return Line{FAILED, "Студия открыта в сеть без пароля", "Задайте password в settings.json"};
}

void print(std::ostream& out, const Line& line) {
  out << ' ' << line.mark << ' ' << line.text << '\n';
  if (!line.hint.empty() && line.mark != PASSED) out << "     → " << line.hint << '\n';
  // Flushed line by line, because the server checks can take long and the lines before them should
  // already be visible.
  out.flush();
}

}  // namespace

// A file time ahead of the clock gives a negative age, which is raised to 0: -1.2 days round to -1
// and come out as 0.
int64_t age_days(std::chrono::duration<double> age) {
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return std::max<int64_t>(0, static_cast<int64_t>(std::nearbyint(age.count() / 86400.0)));
}

int doctor_report(const Settings& settings, std::ostream& out) {
  bool failed = false;
  const auto report = [&](const Line& line) {
    print(out, line);
    // Once set, the flag stays set: a later ✓ does not undo an earlier ✗.
    failed = failed || line.mark == FAILED;
  };
  // A settings value of the wrong type fails its own check; the others go on.
  const auto check = [&](auto&& make) {
    try {
      // An empty optional prints nothing and leaves the result alone. Checks that always return a
      // Line are wrapped in an optional below to fit this shape.
      if (const std::optional<Line> line = make()) report(*line);
    } catch (const std::exception& e) {
      report({FAILED, e.what(), ""});
    }
  };

  out << "Korvalis: проверка установки\n\n";
  // Cannot fail: the settings were loaded before this function was called.
  report({PASSED, "Настройки: " + files::path_text(settings.file), ""});
  for (const DatabaseCheck& db : DATABASES) check([&] { return std::optional(database_line(settings, db)); });
  check([&] { return problems_line(settings); });
  check([&] { return std::optional(model_server_line(settings)); });
  check([&] { return std::optional(bsl_ls_line(settings)); });
  check([&] { return std::optional(export_line(settings)); });
  check([&] { return std::optional(port_line(settings)); });
  check([&] { return network_line(settings); });

  out << '\n'
      << (failed ? "Есть проблемы: исправьте пункты с ✗ и запустите проверку снова." : "Всё готово к работе.")
      << std::endl;
  return failed ? 1 : 0;
}

int cmd_doctor(const Settings& settings) { return doctor_report(settings, std::cout); }

}  // namespace korvalis::cli
