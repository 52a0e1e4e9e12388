#pragma once
// Child processes: an argument vector, extra environment, a working folder,
// both output streams captured whole, an optional time limit.
//
//   run_process({"/opt/1cv8/bin/1cv8", "DESIGNER", "/DumpConfigToFiles", dir})
//     -> {exit_code, out, err, timed_out}
//
// The child gets no standard input. A child that passes its time limit is
// stopped together with the processes it started (its process group); a
// child without a limit shares the caller's group, so Ctrl+C stops both.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalis::process {

struct Options {
  std::filesystem::path cwd;                  // empty: the parent's folder
  std::map<std::string, std::string> env;     // added to (or replacing in) the parent's environment
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
};

struct Result {
  int exit_code = -1;  // 128 + signal number when the child was killed by a signal
  std::string out;     // standard output, bytes as written
  std::string err;     // standard error, bytes as written
  bool timed_out = false;
};

// Runs argv[0] (a path, or a name looked up on the search path) with the
// arguments argv[1..]. Throws UserError when the program cannot be started.
Result run(const std::vector<std::string>& argv, const Options& options = {});

// The full path of an executable found on the search path (PATH), or nothing.
std::optional<std::filesystem::path> find_executable(const std::string& name);

}  // namespace korvalis::process
