/*
 * Runs the metadata command in one of two modes: with --show it prints an object's card from the
 * database, otherwise it builds the database from the export folder. The arguments are parsed
 * first, and the chosen work then runs inside run_reporting, whose result is the exit code.
 */
#include <iostream>
#include <optional>

#include "base/cmdline.h"
#include "base/errors.h"
#include "base/files.h"
#include "metadata/card.h"
#include "metadata/store.h"

namespace korvalis::metadata {

int main(const std::vector<std::string>& args) {
  CLI::App app("Korvalis: разбор XML-метаданных выгрузки 1С", "korvalis __metadata");
  cmdline::russify(app);
  std::string source = "H:\\1c-Workspace", out = "H:\\1c-Analysis\\metadata.sqlite3", show;
  app.add_option("--source", source, "Папка выгрузки")->capture_default_str();
  app.add_option("--out", out, "База метаданных")->capture_default_str();
  app.add_option("--show", show, "Показать объект: Catalogs.Контрагенты");
  BuildOptions options;
  app.add_flag("--leave-building", options.leave_building,
               "Оставить собранную базу рядом с --out (metadata.building для metadata.sqlite3), "
               "не заменяя ею --out: её поставит на место вызвавший");
  std::string listing_file;
  // An empty group name keeps the option out of the CLI11 help text.
  app.add_option("--listing", listing_file)->group("");
  if (auto code = cmdline::parse(app, args, std::cout, std::cerr)) return *code;

  return cmdline::run_reporting([&] {
    // Counting occurrences selects this mode even when the value given is empty.
    if (app.count("--show") > 0) {
      // Catalogs.Контрагенты -> (Catalogs, Контрагенты); the name keeps further dots.
      const size_t dot = show.find('.');
      // Without a dot the whole text is the category and the name is empty.
      const std::string category = show.substr(0, dot);
      const std::string name = dot == std::string::npos ? std::string() : show.substr(dot + 1);
      const auto card = object_card(files::utf8_path(out), category, name);
      std::cout << (card ? card_text(*card) : std::string("Объект не найден")) << std::endl;
      return;
    }
    // Declared outside the condition because options.listing points into it until build returns.
    std::optional<listing::Listing> listed;
    if (!listing_file.empty()) listed = listing::load(files::utf8_path(listing_file));
    if (listed) options.listing = &*listed;
    build(files::utf8_path(source), files::utf8_path(out), std::cout, std::cerr, options);
  });
}

}  // namespace korvalis::metadata
