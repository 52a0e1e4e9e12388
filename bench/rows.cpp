// Prints the rows of a data folder's three databases in the form that
// does not depend on how they were built (tests/support/canonical.h), for
// bench/incremental.sh to hold an incremental build against a full one.
#include <iostream>

#include "tests/support/canonical.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: korvalis_bench_rows DATA_FOLDER\n";
    return 2;
  }
  std::cout << korvalis::testing::canonical_rows(argv[1]);
  return 0;
}
