/*
 * Runs the indexer's command line: it builds or updates the index, prints statistics, or searches
 * module texts and symbol names. main parses the options, checks what the parser cannot, and hands
 * over to index or update_index for building, or to stats or search for reading. The two reading
 * commands open the database through open_existing, so neither creates one. Results go to standard
 * output and errors to standard error, with exit code 1 when an exception ends the command.
 */
#include <iostream>
#include <optional>

#include "base/cmdline.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/like.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "indexer/code_index.h"

namespace korvalis::indexer {

// Filled once by a lambda called on the spot; the order of SHOWN is the order of the vector, and
// label_of looks labels up in it.
const std::vector<CategoryLabel> TOP_CATEGORIES = [] {
  // The categories of the statistics, in the order they are shown.
  constexpr std::string_view SHOWN[] = {
      "Catalogs",     "Documents",           "CommonModules",        "InformationRegisters",
      "AccumulationRegisters", "AccountingRegisters", "CalculationRegisters", "Reports",
      "DataProcessors", "Enums",             "CommonForms",          "BusinessProcesses",
      "Tasks",        "ExchangePlans",
  };
  std::vector<CategoryLabel> labels;
  for (std::string_view folder : SHOWN) labels.push_back({folder, vocabulary::category_label(folder)});
  return labels;
}();

namespace {

// A category outside TOP_CATEGORIES is shown by its own folder name.
std::string label_of(const std::string& category) {
  for (const auto& c : TOP_CATEGORIES) {
    if (c.category == category) return std::string(c.label);
  }
  return category;
}

sqlite::Db open_existing(const fs::path& db_path) {
  std::error_code ec;
  // Checked before opening so that a missing index gives the message about it instead of a
  // database error. The error_code overload makes a failed file check count as "not there" rather
  // than throw.
  if (!fs::is_regular_file(db_path, ec)) throw UserError(NO_INDEX_MESSAGE);
  return sqlite::open_read_only(db_path);
}

// 1-based line of the first case-insensitive occurrence of `folded_term`
// in `source`, or 0. Folding keeps line breaks, so lines of the folded text
// are the lines of the source.
int64_t first_occurrence_line(const std::string& source, const std::string& folded_term) {
  // Folding can change byte lengths, so the offset is valid only in folded, and the line is
  // counted there.
  const std::string folded = text::fold_case(source);
  const size_t at = folded.find(folded_term);
  if (at == std::string::npos) return 0;
  return lines::line_of(folded, at);
}

}  // namespace

void stats(const fs::path& db_path, std::ostream& out) {
  sqlite::Db db = open_existing(db_path);
  for (const char* table : {"modules", "metadata", "symbols"}) {
    // A table name cannot be a bound parameter, hence the concatenation; the names come only from
    // the fixed list above.
    auto q = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    q.step();
    out << table << " " << q.integer(0) << "\n";
  }
  out << "\nКрупнейшие разделы BSL:\n";
  // The category as second sort key keeps the order stable between sections of equal size.
  auto q = db.prepare(
      "SELECT category, COUNT(*) AS n FROM modules GROUP BY category ORDER BY n DESC, category "
      "LIMIT 15");
  while (q.step()) {
    std::string label = text::printable(label_of(q.text(0)));
    // Width is counted in code points because a Cyrillic letter takes two bytes: a label of 9 such
    // letters is 18 bytes long and gets 28 - 9 = 19 spaces. A label of 28 or more is printed
    // whole, without padding.
    const size_t width = text::code_points(label);
    if (width < 28) label.append(28 - width, ' ');
    out << label << " " << q.integer(1) << "\n";
  }
}

void search(const fs::path& db_path, std::string_view term, int64_t limit, bool symbols,
            std::ostream& out) {
  sqlite::Db db = open_existing(db_path);
  // The same pattern serves both branches, whose statements name the backslash as the escape
  // character.
  const std::string pattern = sqlite::like(term);
  int64_t fetched = 0;
  if (symbols) {
    auto q = db.prepare(
        "SELECT m.path, s.line, s.kind, s.name FROM symbols s JOIN modules m ON m.id = s.module_id "
        "WHERE s.name LIKE ? ESCAPE '\\' ORDER BY s.name LIMIT ?");
    q.bind_all(pattern, limit);
    while (q.step()) {
      ++fetched;
      out << text::printable(q.text(0)) << ":" << q.integer(1) << "  " << q.text(2) << " " << q.text(3) << "\n";
    }
  } else {
    // SQL picks the modules, but the line is found separately in the folded text, so the term is
    // folded once here, before the loop.
    const std::string folded_term = text::fold_case(term);
    auto q = db.prepare(
        "SELECT path, source FROM modules WHERE source LIKE ? ESCAPE '\\' ORDER BY id LIMIT ?");
    q.bind_all(pattern, limit);
    while (q.step()) {
      ++fetched;
      const std::string source = q.text(1);
      const int64_t line = first_occurrence_line(source, folded_term);
      // Zero means that the folded text does not hold the term, so there is no line to print.
      if (line == 0) continue;
      // The line number comes from the folded text but the line shown is cut from the source,
      // which keeps its letter case. Each module gives one output line, for its first occurrence,
      // however many it has.
      out << text::printable(q.text(0)) << ":" << line << "  " << text::cut(text::strip(lines::LineIndex(source).line(line)), 160)
          << "\n";
    }
  }
  out << "Найдено (не более лимита): " << fetched << "\n";
}

int main(const std::vector<std::string>& args) {
  CLI::App app("Локальный индексатор конфигурации 1С (только чтение источника)", "korvalis __indexer");
  cmdline::russify(app);
  std::string command, term, root = "H:\\1c-Workspace", db = "H:\\1c-Analysis\\index.sqlite3";
  int64_t limit = 30;
  bool no_calls = false;
  std::string listing_file, extensions;
  app.add_option("command", command, "Команда: index, stats, search или symbols")
      ->required()
      ->check(CLI::IsMember({"index", "stats", "search", "symbols"}));
  app.add_option("term", term, "Строка для поиска");
  app.add_option("--root", root, "Папка выгрузки")->capture_default_str();
  app.add_option("--db", db, "База индекса")->capture_default_str();
  app.add_option("--extensions", extensions, "Папка выгрузки расширений (по папке на расширение)");
  app.add_option("--limit", limit, "Наибольшее число строк для search и symbols")
      ->capture_default_str();
  // Not in the help: builds without the call index, to measure what it costs.
  app.add_flag("--no-calls", no_calls)->group("");
  // Not in the help: the export's listing made by the index rebuild.
  app.add_option("--listing", listing_file)->group("");
  // Not in the help: the files changed since the database was built (a
  // listing file), for an incremental build of the database in place.
  std::string changes_file;
  app.add_option("--changes", changes_file)->group("");
  // Not in the help: the index whose module ids an incremental build
  // keeps (code_index.h, ModuleIds).
  std::string ids_from;
  app.add_option("--ids-from", ids_from)->group("");
  // Not in the help: where to say how far the build has come (base/progress.h).
  std::string progress_file;
  app.add_option("--progress", progress_file)->group("");
  // A value here means that parsing has already settled the outcome, and it becomes the exit code.
  if (auto code = cmdline::parse(app, args, std::cout, std::cerr)) return *code;
  // The term is optional to the parser, since index and stats take none, so its presence is
  // checked here for the two commands that need it. The test is whether it was given at all, not
  // whether it is empty.
  const bool wants_term = command == "search" || command == "symbols";
  if (wants_term && app.count("term") == 0)
    return cmdline::usage_error(app, "Укажите искомую строку", std::cerr);

  try {
    const fs::path db_path = files::utf8_path(db);
    if (command == "index") {
      const std::optional<listing::Listing> listed =
          listing_file.empty() ? std::nullopt : std::optional(listing::load(files::utf8_path(listing_file)));
      // An update in place needs both the changes and the full listing; with either one lacking,
      // the whole index is built. The options --no-calls and --extensions are passed to the full
      // build alone, and --ids-from to the update alone.
      if (!changes_file.empty() && listed) {
        std::vector<fs::path::string_type> changed;
        for (const listing::Entry& e : listing::load(files::utf8_path(changes_file))) changed.push_back(e.relative);
        // Kept in a local because update_index receives a pointer to it, which has to stay valid
        // for the whole call.
        const std::optional<ModuleIds> ids =
            ids_from.empty() ? std::nullopt : std::optional(module_ids(files::utf8_path(ids_from)));
        update_index(files::utf8_path(root), db_path, *listed, changed, std::cout, std::cerr,
                     files::utf8_path(progress_file), ids ? &*ids : nullptr);
      } else {
        index(files::utf8_path(root), db_path, std::cout, std::cerr, !no_calls, listed ? &*listed : nullptr,
              extensions.empty() ? fs::path() : files::utf8_path(extensions), files::utf8_path(progress_file));
      }
    } else if (command == "stats")
      stats(db_path, std::cout);
    else
      search(db_path, term, limit, command == "symbols", std::cout);
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    // Results already written are flushed first, so that they come before the error message when
    // both streams go to one terminal.
    std::cout.flush();
    std::cerr << "Ошибка: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace korvalis::indexer
