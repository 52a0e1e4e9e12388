// Prints the findings of the query checks (KV101, KV102) over the databases
// of a data folder, one a line: PATH:LINE:COL RULE MESSAGE, then their count.
//   korvalis_bench_query_checks DATA_DIR
#include <iostream>

#include "explore/query_checks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "korvalis_bench_query_checks DATA_DIR\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const korvalis::explore::Databases db{data / "index.sqlite3", data / "dependencies.sqlite3",
                                        data / "metadata.sqlite3"};
  const auto found = korvalis::explore::query_findings(db);
  for (const auto& f : found)
    std::cout << f.path << ":" << f.line << ":" << f.col << " " << f.rule << " " << f.message << "\n";
  std::cout << "находок: " << found.size() << "\n";
  return 0;
}
