/*
 * Turns a data folder into text that can be compared with that of another folder. canonical_rows
 * runs dump_database on the databases that exist, in a fixed order, and then adds the findings.
 * dump_database first maps module ids to paths, then prints the tables through that map with their
 * rows sorted, and last reads the full-text vocabulary over a second connection.
 */
#include "tests/support/canonical.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/sqlite.h"
#include "indexer/trigrams.h"

namespace korvalis::testing {

namespace {

namespace fs = std::filesystem;

// Columns that hold a module id, by table.
const std::set<std::string> MODULE_COLUMNS = {"module_id", "target_module", "via_module"};

// Keeps a null apart from an empty string.
std::string value_text(const sqlite::Stmt& q, int c) {
  if (q.is_null(c)) return "NULL";
  return q.text(c);
}

void dump_database(const fs::path& file, std::string& out) {
  sqlite::Db db = sqlite::open_read_only(file);
  std::map<int64_t, std::string> path_of;
  bool index = false;
  {
    auto has = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'modules'");
    index = has.step();
  }
  if (index) {
    auto q = db.prepare("SELECT id, path FROM modules");
    while (q.step()) path_of[q.integer(0)] = q.text(1);
  }
  // An id without a row in modules stays visible as a question mark and its number, 7 as ?7, so a
  // dangling reference shows up as a difference.
  auto module = [&](int64_t id) {
    auto it = path_of.find(id);
    return it == path_of.end() ? "?" + std::to_string(id) : it->second;
  };
  std::vector<std::string> tables;
  {
    auto q = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (q.step()) tables.push_back(q.text(0));
  }
  for (const std::string& table : tables) {
    // The tables behind the full-text index hold its terms in a layout that depends on how it was
    // filled, so they are left out here and compared by vocabulary at the end.
    if (table.starts_with("module_fts") || table.starts_with("sqlite_")) continue;
    std::vector<std::string> rows;
    if (table == "module_trigrams" || table == "segment_masks") {
      if (table == "segment_masks") continue;  // with the lists below
      // LEFT JOIN keeps a trigram that has no row in segment_masks.
      auto q = db.prepare(
          "SELECT t.trigram, t.modules, m.masks FROM module_trigrams t LEFT JOIN segment_masks m USING (trigram)");
      while (q.step()) {
        const std::vector<int64_t> ids = indexer::decode_postings(q.blob(1));
        const std::vector<indexer::SegmentMask> masks =
            q.is_null(2) ? std::vector<indexer::SegmentMask>() : indexer::decode_masks(q.blob(2));
        std::vector<std::string> named;
        // The k-th mask belongs to the k-th id, so the pairs must be made before the sort. With
        // the modules a.bsl and b.bsl and the single mask 6 the row gets a.bsl#6 and b.bsl#-.
        for (size_t k = 0; k < ids.size(); ++k)
          named.push_back(module(ids[k]) + "#" + (k < masks.size() ? std::to_string(masks[k]) : "-"));
        std::sort(named.begin(), named.end());
        std::string row = q.text(0) + ":";
        for (const auto& n : named) row += " " + n;
        rows.push_back(row);
      }
    } else {
      std::vector<std::string> columns;
      {
        auto info = db.prepare("SELECT name FROM pragma_table_info(?)");
        info.bind(1, table);
        while (info.step()) columns.push_back(info.text(0));
      }
      auto q = db.prepare("SELECT * FROM \"" + table + "\"");
      while (q.step()) {
        std::string row;
        for (int c = 0; c < q.column_count(); ++c) {
          const std::string& name = columns[static_cast<size_t>(c)];
          // The id depends on the build; the path column identifies the row.
          if (table == "modules" && name == "id") continue;
          std::string v = value_text(q, c);
          if ((MODULE_COLUMNS.count(name) || (table == "text_segments" && name == "module_id")) && !q.is_null(c))
            v = module(q.integer(c));
          // These columns are reduced to their length and a hash. std::hash promises equal results
          // only within one run of a program, so both folders must be dumped by the same process
          // and the text must not be kept for later runs.
          if (name == "ends" || name == "marks" || name == "scan" || name == "modules") {
            const std::string b = q.blob(c);
            v = "blob" + std::to_string(b.size()) + ":" + std::to_string(std::hash<std::string>{}(b));
          }
          row += name + "=" + v + "|";
        }
        // When and from where the metadata store was built: its own record.
        if (table == "meta" && (row.starts_with("key=built|") || row.starts_with("key=source|"))) continue;
        rows.push_back(row);
      }
    }
    std::sort(rows.begin(), rows.end());
    // Only the file name enters the heading, so the folder's location makes no difference.
    out += "== " + file.filename().string() + " " + table + " (" + std::to_string(rows.size()) + ")\n";
    for (const auto& r : rows) out += r + "\n";
  }
  if (index) {
    auto has = db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'module_fts'");
    if (has.step()) {
      sqlite::Db mem = sqlite::Db::open_name(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      // The vocabulary of the full-text index: each term with its documents.
      mem.exec("ATTACH DATABASE '" + file.string() + "' AS f");
      // The form with a database name works only in the temp schema. The row type gives a term
      // with its numbers of documents and occurrences, so no row ids get into the text.
      mem.exec("CREATE VIRTUAL TABLE temp.v USING fts5vocab(f, module_fts, 'row')");
      auto q = mem.prepare("SELECT term, doc, cnt FROM temp.v ORDER BY term");
      std::vector<std::string> rows;
      while (q.step()) rows.push_back(q.text(0) + " " + q.text(1) + " " + q.text(2));
      out += "== module_fts vocabulary (" + std::to_string(rows.size()) + ")\n";
      for (const auto& r : rows) out += r + "\n";
    }
  }
}

}  // namespace

std::string canonical_rows(const fs::path& data) {
  std::string out;
  for (const char* name : {"index.sqlite3", "dependencies.sqlite3", "metadata.sqlite3"})
    if (fs::exists(data / name)) dump_database(data / name, out);
  // The checks' findings kept beside the databases, in any order.
  if (fs::exists(data / "problems.json")) {
    std::vector<std::string> findings;
    // nlohmann::json keeps object keys sorted, so dump() gives the same line whatever order the
    // file had.
    for (const auto& f : nlohmann::json::parse(files::read_file(data / "problems.json"))) findings.push_back(f.dump());
    std::sort(findings.begin(), findings.end());
    out += "== problems.json (" + std::to_string(findings.size()) + ")\n";
    for (const auto& f : findings) out += f + "\n";
  }
  return out;
}

}  // namespace korvalis::testing
