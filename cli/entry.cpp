/*
 * Turns the process's arguments into one run and its exit code. main_entry compares the first
 * argument with the internal component names and hands the rest over on a match; otherwise main
 * parses a subcommand, loads the settings and calls the command's function. The studio and MCP
 * commands pass the settings on through environment variables, which must be set before the
 * studio's own loading reads them.
 */
#include "cli/entry.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "base/cmdline.h"
#include "base/console.h"
#include "base/errors.h"
#include "dependencies/reference_map.h"
#include "indexer/code_index.h"
#include "metadata/store.h"
#include "base/files.h"
#include "base/platform.h"
#include "cli/check.h"
#include "cli/history.h"
#include "cli/rebuild.h"
#include "mcp/server.h"
#include "studio/server.h"

namespace korvalis::cli {

namespace {

using Component = std::function<int(const std::vector<std::string>&)>;

// Built on the first call and kept until the program ends, so iterators into it stay valid. These
// names are not subcommands of main, so its help does not list them.
const std::map<std::string, Component>& components() {
  static const std::map<std::string, Component> table = {
      {"__indexer", [](const auto& a) { return indexer::main(a); }},
      {"__dependencies", [](const auto& a) { return dependencies::main(a); }},
      {"__metadata", [](const auto& a) { return metadata::main(a); }},
      {"__listing", [](const auto& a) { return listing_part_main(a); }},
  };
  return table;
}

}  // namespace

void cmd_serve(const Settings& settings) {
  // The studio loads the settings again by its own rules, from this file.
  platform::set_env("KORVALIS_SETTINGS", files::path_text(settings.file));
  // A value already in the environment wins over the settings' data folder, whereas
  // KORVALIS_SETTINGS is overwritten in any case.
  if (!platform::get_env("ONEC_ANALYSIS")) platform::set_env("ONEC_ANALYSIS", files::path_text(settings.data_dir));
  studio::run_server(studio::load_settings(), std::cout);
}

// The MCP server on standard input and output; standard output carries
// only its protocol.
int cmd_mcp(const Settings& settings) {
  platform::set_env("KORVALIS_SETTINGS", files::path_text(settings.file));
  if (!platform::get_env("ONEC_ANALYSIS")) platform::set_env("ONEC_ANALYSIS", files::path_text(settings.data_dir));
  // The folders served come from this second load and not from `settings`, so the studio's
  // environment overrides apply.
  const studio::StudioSettings studio = studio::load_settings();
  return mcp::serve(studio.data_dir, std::cin, std::cout, std::cerr, studio.source_dir);
}

int main(const std::vector<std::string>& args) {
  CLI::App app("Korvalis: обслуживание установки", "korvalis");
  cmdline::russify(app);
  app.require_subcommand(1);

  // The parser keeps references to these and the other option variables, so they must outlive the
  // parse call and hold the user's values only after it.
  bool skip_dump = false, full = false;
  CLI::App* index = app.add_subcommand("index", "Выгрузить конфигурацию и перестроить индексы");
  index->add_flag("--skip-dump", skip_dump, "Не выгружать, использовать содержимое папки src");
  CLI::App* serve = app.add_subcommand("serve", "Запустить студию");
  CLI::App* doctor = app.add_subcommand("doctor", "Проверить установку");
  CLI::App* mcp = app.add_subcommand("mcp", "Запустить MCP-сервер");
  CLI::App* check = app.add_subcommand("check", "Проверить конфигурацию целиком");
  CLI::App* history = app.add_subcommand("history", "Версии выгрузки в data/history.git");
  history->require_subcommand(1);
  int64_t keep = 0;
  CLI::App* prune = history->add_subcommand("prune", "Оставить последние версии, удалить остальные");
  std::string compared, format = "text";
  CLI::App* compare = app.add_subcommand("compare", "Сравнить текущую выгрузку с другой");
  for (CLI::App* sub : {index, serve, doctor, mcp, check, history, compare, prune}) {
    sub->group("Команды");
    cmdline::russify(*sub);
  }
  // Options after the Russian groups are set.
  index->get_option("--skip-dump")->group("Параметры");
  index->add_flag("--full", full, "Перестроить все индексы целиком, а не только изменённое")->group("Параметры");
  CheckArgs check_args;
  std::string check_rules;
  check->add_option("--format", check_args.format, "Формат: text (по умолчанию), json или sarif");
  check->add_option("--out", check_args.out, "Записать результат в файл");
  check->add_option("--rule", check_rules, "Только эти правила, через запятую: KV001,KV005");
  check->add_option("--min-severity", check_args.min_severity, "Не ниже этой важности: warning или error");
  // PositiveNumber refuses 0 and below during parsing, so cmd_history_prune is never asked to keep
  // nothing.
  prune->add_option("--keep", keep, "Сколько последних версий оставить")->required()->check(CLI::PositiveNumber)
      ->group("Параметры");
  compare->add_option("ПАПКА", compared, "Папка другой выгрузки конфигурации")->required()->group("Параметры");
  compare->add_option("--format", format, "Вид ответа: text или json")
      ->check(CLI::IsMember({"text", "json"}))
      ->group("Параметры");

  // An empty filter returns every direct subcommand; without an argument the call would list only
  // parsed ones, and nothing is parsed yet.
  const auto& subs = app.get_subcommands({});
  // An empty command line or a leading dash is left to the parser. "prune" on its own is refused
  // here, as it belongs to "history".
  if (!args.empty() && !args.front().starts_with("-") &&
      std::none_of(subs.begin(), subs.end(), [&](const CLI::App* s) { return s->get_name() == args.front(); }))
    return cmdline::usage_error(app, "Неизвестная команда: " + args.front(), std::cerr);
  if (auto code = cmdline::parse(app, args, std::cout, std::cerr)) return *code;

  // Handled apart from the other commands so that settings that fail to load give 2: for this
  // command 1 means that errors were found.
  if (check->parsed()) {
    for (size_t start = 0; start < check_rules.size();) {
      // Without a further comma, min turns npos into the length, so the last piece is taken and
      // the loop ends. Empty pieces are dropped: "KV001,,KV005," gives KV001 and KV005.
      const size_t comma = std::min(check_rules.find(',', start), check_rules.size());
      if (comma > start) check_args.rules.push_back(check_rules.substr(start, comma - start));
      start = comma + 1;
    }
    std::optional<Settings> settings;
    if (cmdline::run_reporting([&] { settings = load_settings(); })) return 2;
    return cmd_check(*settings, check_args);
  }

  // Stays 0 for the commands that return nothing; they report failure by throwing, which
  // run_reporting turns into `failed`.
  int code = 0;
  const int failed = cmdline::run_reporting([&] {
    const Settings settings = load_settings();
    // The final else can only be mcp: exactly one subcommand is required, check has returned
    // above, and history is not accepted without prune.
    if (index->parsed())
      cmd_index(settings, skip_dump, full);
    else if (serve->parsed())
      cmd_serve(settings);
    else if (doctor->parsed())
      code = cmd_doctor(settings);
    else if (prune->parsed())
      cmd_history_prune(settings, keep);
    else if (compare->parsed())
      code = cmd_compare(settings, compared, format);
    else
      code = cmd_mcp(settings);
  });
  return failed ? failed : code;
}

int main_entry(const std::vector<std::string>& args) {
  // Comes before the branch, so that it holds for the components as well as for the commands.
  console::use_utf8();
  if (!args.empty()) {
    auto it = components().find(args.front());
    if (it != components().end()) {
      return it->second(std::vector<std::string>(args.begin() + 1, args.end()));
    }
  }
  return main(args);
}

}  // namespace korvalis::cli
