// Prints the findings of the query checks (KV101, KV102) over the databases
// of a data folder, one a line: PATH:LINE:COL RULE MESSAGE, then their count.
//   korvalis_bench_query_checks DATA_DIR
#include <iostream>

#include "base/sqlite.h"
#include "checks/query_rules.h"

int main(int argc, char** argv) {
  using namespace korvalis;
  if (argc != 2) {
    std::cerr << "korvalis_bench_query_checks DATA_DIR\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  sqlite::Db map = sqlite::open_read_only(data / "dependencies.sqlite3");
  sqlite::Db meta = sqlite::open_read_only(data / "metadata.sqlite3");
  std::vector<checks::Finding> found = checks::check_query_tables(map);
  for (auto& f : checks::check_query_fields(map, meta)) found.push_back(std::move(f));
  checks::sort_findings(found);
  for (const auto& f : found)
    std::cout << f.path << ":" << f.line << ":" << f.col << " " << f.rule << " " << f.message << "\n";
  std::cout << "находок: " << found.size() << "\n";
  return 0;
}
