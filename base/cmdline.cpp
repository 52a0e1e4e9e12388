/*
 * Turns the outcome of a command line into Russian text and an exit code. parse() deals with the
 * arguments: a CLI11 exception gets its wording from error_text() and is printed by usage_error().
 * run_reporting() then covers the command's own work, whose failures arrive as exceptions and
 * become code 1.
 */
#include "base/cmdline.h"

#include <algorithm>
#include <iostream>

#include "base/errors.h"

namespace korvalis::cmdline {

void russify(CLI::App& app) {
  auto fmt = std::make_shared<CLI::Formatter>();
  fmt->label("Usage", "Использование");
  fmt->label("OPTIONS", "ПАРАМЕТРЫ");
  fmt->label("SUBCOMMAND", "КОМАНДА");
  fmt->label("SUBCOMMANDS", "КОМАНДЫ");
  fmt->label("Positionals", "Аргументы");
  fmt->label("REQUIRED", "ОБЯЗАТЕЛЬНО");
  fmt->label("TEXT", "ТЕКСТ");
  fmt->label("INT", "ЧИСЛО");
  fmt->label("Env", "Переменная");
  fmt->label("Needs", "Требует");
  fmt->label("Excludes", "Исключает");
  fmt->column_width(34);
  app.formatter(fmt);
  // Options copy these defaults when they are added, so one added earlier keeps its old group.
  app.option_defaults()->group("Параметры");
  app.set_help_flag("-h,--help", "Показать справку и выйти");
}

std::string error_text(const CLI::ParseError& e) {
  const std::string what = e.what();
  const std::string name = e.get_name();
  // The part after the first separator: "not expected: --foo" gives "--foo". Without a separator
  // the whole text is kept.
  auto tail = [&](std::string_view sep) {
    auto p = what.find(sep);
    return p == std::string::npos ? what : what.substr(p + sep.size());
  };
  if (name == "RequiredError") {
    // Leaving out the first letter matches both "Subcommand" and "subcommand".
    if (what.find("ubcommand") != std::string::npos) return "Укажите команду";
    std::string opt = what;
    // "--out is required" is cut to "--out".
    if (auto p = opt.find(" is required"); p != std::string::npos) opt.erase(p);
    return "Не указан обязательный параметр: " + opt;
  }
  if (name == "ExtrasError") return "Неизвестные аргументы: " + tail(": ");
  if (name == "ConversionError" || name == "ValidationError") return "Неверное значение: " + what;
  if (name == "ArgumentMismatch") return "Неверное число значений: " + what;
  if (name == "OptionNotFound") return "Неизвестный параметр: " + what;
  return "Ошибка в командной строке: " + what;
}

int run_reporting(const std::function<void()>& work) {
  try {
    work();
    std::cout.flush();
    return 0;
  } catch (const UserError& e) {
    // UserError is itself a std::exception, so its handler has to come first, or its message would
    // go through system_failure_text().
    std::cout.flush();
    std::cerr << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << system_failure_text(e) << std::endl;
  }
  return 1;
}

int usage_error(const CLI::App& app, std::string_view message, std::ostream& err) {
  err << app.help() << "Ошибка: " << message << "\n";
  err.flush();
  return 2;
}

std::optional<int> parse(CLI::App& app, std::vector<std::string> args, std::ostream& out,
                         std::ostream& err) {
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // The help exceptions derive from ParseError; caught after it, a request for help would end
    // with code 2.
    out << app.help();
    out.flush();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    out.flush();
    return 0;
  } catch (const CLI::ParseError& e) {
    // The help of the subcommand that failed, when there is one.
    const CLI::App* failed = &app;
    // The last parsed subcommand wins; with none, the usage shown is that of the app itself.
    for (const CLI::App* sub : app.get_subcommands()) failed = sub;
    return usage_error(*failed, error_text(e), err);
  }
  return std::nullopt;
}

}  // namespace korvalis::cmdline
