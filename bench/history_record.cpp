// One version of an export recorded as `index` records it, timed:
//   korvalis_bench_history_record REPOSITORY EXPORT
// prints "<milliseconds> <written|unchanged> <listing milliseconds>": the
// version hashed, written and committed from the export's listing, as the
// rebuild hands it over; the listing itself, which the rebuild makes once
// for all its steps, timed apart.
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
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto listed = clock::now();
  // As the rebuild names them: from the root (a repository's parent folder
  // is made when missing).
  const std::filesystem::path repository = std::filesystem::absolute(argv[1]);
  const std::filesystem::path source = std::filesystem::absolute(argv[2]);
  const korvalis::listing::Listing listing = korvalis::listing::list(source);
  const auto start = clock::now();
  const auto recorded = korvalis::history::record_export(repository, source, listing, std::time(nullptr));
  const auto end = clock::now();
  std::cout << ms(end - start) << (recorded ? " written " : " unchanged ") << ms(start - listed) << "\n";
  return 0;
}
