// One version of an export recorded as `index` records it, timed:
//   korvalis_bench_history_record REPOSITORY EXPORT
// prints "<milliseconds> <written|unchanged>" (the export listed, hashed,
// written and committed).
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "base/listing.h"
#include "history/history.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "korvalis_bench_history_record REPOSITORY EXPORT\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto recorded = korvalis::history::record_export(argv[1], argv[2], korvalis::listing::list(argv[2]),
                                                         std::time(nullptr));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::cout << ms << (recorded ? " written" : " unchanged") << "\n";
  return 0;
}
