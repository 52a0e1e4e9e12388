#include "indexer/read.h"
#include "indexer/search.h"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/like.h"
#include "base/text.h"
#include "indexer/code_index.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::write;

TEST(Read, LineText) {
  const std::string text = "первая\n\t  вторая строка  \n\nчетвёртая";
  EXPECT_EQ(line_text(text, 1), "первая");
  EXPECT_EQ(line_text(text, 2), "вторая строка");
  EXPECT_EQ(line_text(text, 2, 3), "вто");
  EXPECT_EQ(line_text(text, 3), "");
  EXPECT_EQ(line_text(text, 4), "четвёртая");
  EXPECT_EQ(line_text(text, 5), "");
  EXPECT_EQ(line_text(text, 0), "");
}

// An index of five modules of one object, each declaring Провести<i>, in a
// folder whose name means something in a URI.
struct Index {
  files::TempDir dir;
  fs::path db_path = dir.path() / "a b?c#d%e" / "index.sqlite3";
  Index() {
    const fs::path src = dir.path() / "src";
    write(src, "Configuration.xml", "<x/>");
    for (int i = 0; i < 5; ++i)
      write(src, "Documents/Заказ/Forms/Ф" + std::to_string(i) + "/Ext/Form/Module.bsl",
            "Процедура Провести" + std::to_string(i) + "()\nКонецПроцедуры\n");
    std::ostringstream out, err;
    index(src, db_path, out, err);
  }
};

TEST(Read, LimitsAndMisses) {
  Index f;
  auto db = sqlite::open_read_only(f.db_path);
  const auto modules = object_modules(db, "Documents", "Заказ", 3);
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end(),
                             [](const ModuleLines& a, const ModuleLines& b) { return a.path < b.path; }));
  EXPECT_EQ(declarations_by_name(db, "ПРОВЕСТИ", 2).size(), 2u);
  EXPECT_EQ(declarations_by_name(db, "провести", 10).size(), 5u);
  EXPECT_EQ(tree_objects(db, "Documents", "", 10, 1), std::vector<ObjectCount>{});
  EXPECT_EQ(tree_objects(db, "Documents", "", 10, 0), (std::vector<ObjectCount>{{"Заказ", 5}}));

  EXPECT_FALSE(module_by_id(db, 999999));
  EXPECT_EQ(module_symbols(db, 999999), std::vector<Symbol>{});
  const auto m = module_by_id(db, modules[1].id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, modules[1].path);
  EXPECT_EQ(m->category, "Documents");
  // In the order of the ids asked for; unknown ids left out.
  EXPECT_EQ(module_objects(db, {modules[2].id, 999999, modules[0].id}),
            (std::vector<ModuleObject>{{modules[2].id, "Documents", "Заказ"}, {modules[0].id, "Documents", "Заказ"}}));
  EXPECT_EQ(counts(db), (Counts{5, 5, 1}));
}

// module_text against the whole-text rules of base/text.h: every piece is
// the cut of text::cut at the same code points, across the 64 KiB pieces
// in which the text is read, with two- and four-byte characters and bad
// bytes straddling the boundaries.
TEST(Read, ModuleTextPiecesAreCutsOfTheWholeText) {
  files::TempDir dir;
  const fs::path path = dir.path() / "index.sqlite3";
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::string> texts = {
      "Если А Тогда",
      "",
      "a" + repeat("я", 40000),                     // a two-byte letter across 65536
      "ab" + repeat("\xF0\x9F\x98\x80", 40000),      // four bytes, 2 bytes off the boundary
      repeat("x", 65535) + "\xD0" + repeat("ё", 10),  // a lone lead byte right at the boundary
      repeat("\xE2\x82", 40000) + "конец",           // cut-off sequences throughout
  };
  {
    auto db = sqlite::Db::open(path);
    db.exec("CREATE TABLE modules (id INTEGER PRIMARY KEY, source TEXT NOT NULL)");
    auto ins = db.prepare("INSERT INTO modules(id, source) VALUES (?, ?)");
    for (size_t i = 0; i < texts.size(); ++i) ins.bind(1, static_cast<int64_t>(i + 1)).bind(2, texts[i]).run();
  }
  auto db = sqlite::open_read_only(path);
  EXPECT_EQ(module_text(db, 1, 5, 4), (TextPiece{"А То", 9}));
  EXPECT_EQ(module_text(db, 1, 9, 4), (TextPiece{"гда", std::nullopt}));
  EXPECT_EQ(module_text(db, 1, 9, 3), (TextPiece{"гда", std::nullopt}));  // ends at the end: nothing follows
  EXPECT_EQ(module_text(db, 1, 40, 4), (TextPiece{"", std::nullopt}));
  EXPECT_EQ(module_text(db, 1, 0, 0), (TextPiece{"", 0}));
  EXPECT_FALSE(module_text(db, 99, 0, 10));

  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& whole = texts[i];
    const int64_t total = static_cast<int64_t>(text::code_points(whole));
    for (const int64_t count : {int64_t{1000}, int64_t{65536}, int64_t{1} << 40}) {
      std::string joined;
      std::optional<int64_t> from = 0;
      int pieces = 0;
      while (from) {
        const auto p = module_text(db, static_cast<int64_t>(i + 1), *from, count);
        ASSERT_TRUE(p);
        const std::string rest = text::tail(whole, static_cast<size_t>(total - *from));
        ASSERT_EQ(p->text, text::cut(rest, static_cast<size_t>(count))) << "text " << i << " from " << *from;
        if (p->next) {
          ASSERT_EQ(*p->next, *from + count);
        }
        joined += p->text;
        from = p->next;
        ASSERT_LT(++pieces, 1000);
      }
      EXPECT_EQ(joined, whole) << "text " << i << " count " << count;
    }
  }
}

// The text pass opens connections of its own to the connection's file.
TEST(Read, TextPassReadsTheFileOfTheConnection) {
  Index f;
  auto db = sqlite::open_read_only(f.db_path);
  EXPECT_EQ(text_matches(db, sqlite::case_variants("провести"), 100).size(), 5u);
  EXPECT_EQ(text_matches(db, sqlite::case_variants("провести"), 2).size(), 2u);
  EXPECT_EQ(text_matches(db, {}, 100).size(), 0u);
}

// With no thread to be had after the first `granted`, the parts not started
// are scanned on the calling thread: the same rows, no std::terminate.
TEST(Read, TextPassWithoutThreadsScansTheRestItself) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  for (int i = 0; i < 250; ++i)
    write(src, "CommonModules/М" + std::to_string(i) + "/Ext/Module.bsl",
          "Процедура П()\n" + std::string(i % 4 == 0 ? "// Товар\n" : "") + "КонецПроцедуры\n");
  std::ostringstream out, err;
  index(src, db_path, out, err);
  auto db = sqlite::open_read_only(db_path);
  const auto variants = sqlite::case_variants("товар");
  const std::vector<int64_t> expected = text_matches(db, variants, 1000);
  ASSERT_EQ(expected.size(), 63u);
  for (int granted : {1, 4, 0}) {
    int started = 0;
    const ThreadStart start = [&](std::function<void()> work) {
      if (started == granted) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(work));
    };
    EXPECT_EQ(text_matches(db, variants, 1000, start), expected) << granted;
    EXPECT_EQ(text_matches(db, variants, 5, start), std::vector<int64_t>(expected.begin(), expected.begin() + 5))
        << granted;
  }
}

// The one-scan passes give exactly the rows of a LIKE query per term with
// its LIMIT, on a table with more matches than the limit.
TEST(NamePasses, SameRowsAsAQueryPerTerm) {
  files::TempDir dir;
  const fs::path index_db = dir.path() / "data" / "index.sqlite3";
  const fs::path src = dir.path() / "src";
  write(src, "Configuration.xml", "<x/>");
  for (int i = 0; i < 90; ++i) {
    const std::string n = std::to_string(i);
    const std::string object = i % 3 == 0 ? "СКЛАД" + n : "Прочее" + n;
    write(src, "CommonModules/" + object + "/Ext/Module.bsl",
          "Процедура ОстаткиСклада" + n + "()\nКонецПроцедуры\nФункция Цена" + n + "()\nКонецФункции\n");
  }
  write(src, "Catalogs/Прочее/Forms/ФормаСклада/Ext/Form/Module.bsl", "Процедура ПриОткрытии()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  index(src, index_db, out, err);

  const std::vector<std::string> terms = {"склад", "Цена", "Нигде"};
  auto db = sqlite::open_read_only(index_db);
  const Passes passes = name_passes(db, terms, 70, 70);
  for (size_t t = 0; t < terms.size(); ++t) {
    const std::string pattern = sqlite::like(text::fold_case(terms[t]));
    auto names = db.prepare(
        "SELECT id, ufold(object_name) LIKE ?1 ESCAPE '\\' FROM modules "
        "WHERE ufold(object_name) LIKE ?1 ESCAPE '\\' OR ufold(path) LIKE ?1 ESCAPE '\\' LIMIT 70");
    names.bind(1, pattern);
    std::vector<NameHit> expected;
    while (names.step()) expected.push_back({names.integer(0), names.integer(1) != 0});
    EXPECT_EQ(passes.names[t], expected) << terms[t];

    auto symbols = db.prepare("SELECT DISTINCT module_id FROM symbols WHERE ufold(name) LIKE ? ESCAPE '\\' LIMIT 70");
    symbols.bind(1, pattern);
    std::vector<int64_t> ids;
    while (symbols.step()) ids.push_back(symbols.integer(0));
    EXPECT_EQ(passes.symbols[t], ids) << terms[t];
  }
  EXPECT_EQ(passes.symbols[0].size(), 70u);  // more matches than the limit
  EXPECT_EQ(passes.names[0].size(), 31u);    // 30 objects and one form's path
}


}  // namespace
}  // namespace korvalis::indexer

namespace korvalis::indexer {
namespace {

// The line of a text hit is the first line holding the query case folded,
// however far into a long text it lies, and for a query across a line end
// the line where it starts.
TEST(Read, SearchLineDeepInALongText) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    text += i == 2500 ? "\tОстатокТОВАРОВ = 0; // ß\n" : "// строка " + std::to_string(i) + " " + std::string(20, '-') + "\n";
  }
  write(src, "CommonModules/Длинный/Ext/Module.bsl", text);
  std::ostringstream out, err;
  index(src, db_path, out, err);
  auto db = sqlite::open_read_only(db_path);
  const struct {
    const char* query;
    int64_t line;
  } cases[] = {{"остатокТОВАРОВ", 2500}, {"ТОВАРОВ", 2500}, {"= 0; // ß", 2500}, {"строка 1 -", 1},
               {"строка 3000", 3000}, {"--\n\tОстатокТОВ", 2499}};
  for (const auto& c : cases) {
    const auto hits = search_modules(db, c.query, 5);
    ASSERT_EQ(hits.size(), 1u) << c.query;
    EXPECT_EQ(hits[0].line, c.line) << c.query;
  }
}

}  // namespace
}  // namespace korvalis::indexer
