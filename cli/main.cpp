/*
 * Sets up the allocator first, then lets main_entry decide the exit code.
 */
#include <string>
#include <vector>

#include "base/platform.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
  korvalis::platform::set_up_allocator();
  return korvalis::cli::main_entry(korvalis::platform::arguments(argc, argv));
}
