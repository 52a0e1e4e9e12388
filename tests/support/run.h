#pragma once
// Runs the built korvalis as a user would and captures what it says.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvalis::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables to set (a value) or to remove (nothing) for the child.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  std::filesystem::path exe;  // the program; the built korvalis by default
};

// Runs `work` over and over in a child process (a fork of this one) and
// kills the child with SIGKILL after a random pause of at most
// `max_microseconds`, `rounds` times: what a crash at any moment of `work`
// leaves behind.
void kill_at_random(const std::function<void()>& work, int rounds, int max_microseconds);

RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

// Options for running the studio of an installation: the studio's settings
// from this process's environment removed, the installation's settings file
// and the port set.
RunOptions studio_options(const std::filesystem::path& settings, int port);

// A korvalis running in the background (the studio), its output collected
// as it comes. Killed when the object goes away while it still runs.
class Process {
 public:
  Process(const std::vector<std::string>& args, const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output holds `part`; false when `seconds` passed
  // or the program ended first.
  bool wait_for_output(const std::string& part, int seconds = 20);
  std::string out();
  std::string err();
  // Sends SIGINT, as Ctrl+C does, and returns the exit code.
  int interrupt();
  // Waits for the end; the exit code.
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int code_ = -1;
  bool ended_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread reader_, err_reader_;
};

}  // namespace korvalis::testing
