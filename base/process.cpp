/*
 * Starts a child with posix_spawn and collects its output through two pipes, read by one poll loop
 * in the calling thread. run() resolves the program first, then prepares the pipes, arguments and
 * environment, spawns, reads until both pipes end or the deadline passes, and reaps the child
 * last. The pipes are watched together because a child blocked on one full pipe would never get to
 * finish the other.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/platform.h"

extern char** environ;

namespace korvalis::process {

namespace {

// Closes a descriptor when it goes away.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Setting -1 keeps the destructor from closing the same number again, which may by then belong
  // to another open file.
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Inherited entries whose name is in `extra` are skipped before `extra` is appended, so a replaced
// name does not appear twice.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    env.push_back(std::move(kv));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The result points into the strings of `items`, which must stay alive and unchanged until the
// spawn; the closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> p;
  for (auto& s : items) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const std::string path = platform::get_env("PATH").value_or("/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    // An empty piece stands for the current folder: "/bin::/usr/bin" tries "/bin", ".", then
    // "/usr/bin".
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::filesystem::path candidate =
        (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

Result run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw UserError("Не задана программа для запуска");
  auto program = find_executable(argv[0]);
  if (!program) {
    std::error_code ec;
    const bool exists = argv[0].find('/') != std::string::npos &&
                        std::filesystem::is_regular_file(argv[0], ec);
    throw UserError("Не удалось запустить " + argv[0] +
                    (exists ? ": файл не является исполняемым" : ": программа не найдена"));
  }

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other children; the copies that dup2 makes as 1 and 2
  // lose the flag and stay open in this one.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw UserError(std::string("pipe: ") + errno_text(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw UserError(std::string("pipe: ") + errno_text(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  const std::string cwd = options.cwd.string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child with a time limit gets a process group of its own, so that it can
  // be stopped with everything it started. Without a limit it stays in ours
  // and an interrupt from the console reaches it too.
  if (options.timeout) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a group numbered like the child's own pid, which is what kill(-pid) below
    // relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }

  std::vector<std::string> args(argv);
  std::vector<std::string> env = merged_environment(options.env);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  const std::string exe = program->string();
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our write ends have to go before the reading starts, or the pipes would never report their
  // end.
  out_w.reset();
  err_w.reset();
  // posix_spawn returns the error number itself; it is checked after the cleanup above, so a
  // failed start releases everything too.
  if (rc != 0) throw UserError("Не удалось запустить " + argv[0] + ": " + errno_text(rc));

  Result result;
  const auto deadline =
      options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                      : std::chrono::steady_clock::time_point::max();
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    for (Fd* f : {&out_r, &err_r})
      if (f->fd >= 0) fds[n++] = {f->fd, POLLIN, 0};
    int wait_ms = -1;
    if (options.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Clamped to 0, since poll takes a negative wait as endless; without a limit -1 asks for
      // just that.
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int ready = poll(fds, n, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up is read as well: bytes still in the pipe come out first, and then a read of 0
      // closes our end.
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& f = fds[k].fd == out_r.fd ? out_r : err_r;
      std::string& sink = &f == &out_r ? result.out : result.err;
      const ssize_t got = read(f.fd, buf, sizeof buf);
      if (got > 0)
        sink.append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        f.reset();
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.timed_out) kill(-pid, SIGKILL);  // anything the child left behind
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace korvalis::process
