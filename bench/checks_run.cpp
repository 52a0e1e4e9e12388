// The checks of the whole configuration as the rebuild runs them, over the
// databases of a data folder, with their cache there (checks.sqlite3):
//   korvalis_bench_checks DATA_DIR EXPORT             every module read, the cache written anew
//   korvalis_bench_checks DATA_DIR EXPORT FILE...     the cache taken as made from the databases
//                                                     before FILE... (paths in the export) changed
// Prints the seconds the checks took and how many findings they gave.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "checks/check.h"
#include "cli/build_state.h"

int main(int argc, char** argv) {
  using namespace korvalis;
  if (argc < 3) {
    std::cerr << "korvalis_bench_checks DATA_DIR EXPORT [CHANGED_FILE...]\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  // In the rebuild's format, so that the next rebuild trusts what this run wrote.
  checks::Cache cache{data / checks::CACHE_FILE, cli::build_format(), std::nullopt};
  if (argc > 3) {
    cache.changes.emplace();
    for (int i = 3; i < argc; ++i) cache.changes->files.push_back(argv[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto found = checks::check({data / "index.sqlite3", data / "metadata.sqlite3", argv[2]}, {}, &cache);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), found.size());
  return 0;
}
