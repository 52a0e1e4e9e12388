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
//
// On Windows (process_win.cpp) a child is started with one command line,
// without a console window, inside a job object that holds it and whatever
// it starts: the time limit ends the whole job, and so does the end of this
// program, a Ctrl+C in its console included.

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
  // Windows: the command line exactly as the program should receive it,
  // instead of one made from argv by quoted_command_line (argv[0] still
  // names the program). Other systems pass argv and ignore it.
  std::optional<std::string> command_line = std::nullopt;
  // Windows: the child gets no console at all (DETACHED_PROCESS) instead of
  // a hidden one of its own, which the system gives it through a console
  // host process started beside it. Only for a program that starts no
  // console program in turn: such a grandchild would open a console window
  // of its own. Other systems ignore it.
  bool without_console = false;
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
// On Windows a name without an extension is tried with those of PATHEXT.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// One Windows command line that the C runtime of the program splits back
// into exactly `argv`: an argument with a blank, a tab or a double quote,
// and an empty one, is put in double quotes; a double quote inside becomes
// \", and the backslashes just before a double quote are doubled.
//   {C:\Program Files\x.exe} {a b} {say "hi"} {C:\dir\} {}
//     -> "C:\Program Files\x.exe" "a b" "say \"hi\"" C:\dir\ ""
std::string quoted_command_line(const std::vector<std::string>& argv);

}  // namespace korvalis::process
