/*
 * Starts korvalis, or another program, as a child with an adjusted environment and captured
 * output. run() blocks until the child ends and returns both streams with the exit code, while
 * Process leaves it in the background and collects output on two threads that share their buffers
 * under mutex_. Both go through spawn() and read the two streams side by side, so a full pipe
 * cannot stall the child. kill_at_random() forks this process instead of starting a program.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvalis::testing {

namespace {

// Takes over fd: reads until every write end is closed, or an error, then closes it.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace

// On success the caller owns both read ends and must reap the returned pid.
static pid_t spawn(const std::vector<std::string>& args, const RunOptions& options, int& out_fd, int& err_fd) {
  const std::string exe = options.exe.empty() ? std::string(KORVALIS_EXE) : options.exe.string();
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Keyed by name, so an override replaces the inherited value instead of adding a second entry;
  // this process's own environment stays untouched.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Split at the first '=' only: "A=b=c" gives A the value "b=c".
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // Reading standard input gives end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string cwd = options.cwd.string();
  std::vector<std::string> shell;
  pid_t pid = 0;
  int rc;
  if (!cwd.empty()) {
    // posix_spawn has no portable chdir action here: go through /bin/sh.
    std::string cmd = "cd \"$0\" && exec \"$@\"";
    // After -c and the command, sh takes the next word as $0, here the folder, and the rest as $@,
    // the program and its arguments. Passed this way they need no quoting. The exec keeps the pid,
    // so later signals reach the program and not a shell.
    std::vector<char*> sh_argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(),
                               cwd.data()};
    for (auto& a : argv_s) sh_argv.push_back(a.data());
    sh_argv.push_back(nullptr);
    rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, sh_argv.data(), envp.data());
  } else {
    rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds the write ends, its readers would not see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number itself.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  return pid;
}

RunResult run(const std::vector<std::string>& args, const RunOptions& options) {
  int out_fd = -1, err_fd = -1;
  const pid_t pid = spawn(args, options, out_fd, err_fd);
  int out_pipe[2] = {out_fd, -1}, err_pipe[2] = {err_fd, -1};
  RunResult r;
  // Reading one stream after the other could deadlock: the child blocks on a full error pipe while
  // this side waits for its output to end.
  std::thread err_reader([&] { r.err = drain(err_pipe[0]); });
  r.out = drain(out_pipe[0]);
  err_reader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Process::Process(const std::vector<std::string>& args, const RunOptions& options) {
  pid_ = spawn(args, options, out_fd_, err_fd_);
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      // Read without the lock, so out() and wait_for_output() are not held up while the child is
      // silent.
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      out_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
    // Set when standard output ends; the wake-up spares wait_for_output() the rest of its timeout.
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
  err_reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      err_.append(buf, static_cast<size_t>(n));
    }
  });
}

Process::~Process() {
  // A negative code_ means not yet reaped. wait() also joins the readers, since destroying a
  // joinable std::thread terminates the program.
  if (pid_ > 0 && code_ < 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

bool Process::wait_for_output(const std::string& part, int seconds) {
  std::unique_lock lock(mutex_);
  // The wait also stops when output has ended, so the text is searched once more to tell the two
  // apart.
  return changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return ended_ || out_.find(part) != std::string::npos; }) &&
         out_.find(part) != std::string::npos;
}

std::string Process::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

int Process::interrupt() {
  // Once reaped, the pid may belong to another process, so no signal is sent then.
  if (code_ < 0) kill(pid_, SIGINT);
  return wait();
}

int Process::wait() {
  // The child can be reaped only once; later calls return the stored code.
  if (code_ >= 0) return code_;
  int status = 0;
  waitpid(pid_, &status, 0);
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Joined before the descriptors are closed, so no reader is left on a closed or reused one;
  // out() and err() are complete from here on.
  reader_.join();
  err_reader_.join();
  close(out_fd_);
  close(err_fd_);
  return code_;
}

RunOptions studio_options(const std::filesystem::path& settings, int port) {
  RunOptions o;
  for (const char* v : {"ONEC_ANALYSIS", "ONEC_STUDIO_HOST", "ONEC_STUDIO_PASSWORD", "KORVALIS_AI_URL", "OLLAMA_URL",
                        "KORVALIS_AI_KEY", "KORVALIS_BSL_LS", "KORVALIS_REQUEST_SECONDS"})
    o.env[v] = std::nullopt;
  o.env["KORVALIS_SETTINGS"] = settings.string();
  o.env["ONEC_STUDIO_PORT"] = std::to_string(port);
  return o;
}

void kill_at_random(const std::function<void()>& work, int rounds, int max_microseconds) {
  std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, max_microseconds);
  for (int i = 0; i < rounds; ++i) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
      // The child must not return into the test program: work() is left only by a throw or the
      // kill, and _exit skips the exit handlers and stream flushing inherited from the parent.
      try {
        for (;;) work();
      } catch (...) {
      }
      ::_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(gen)));
    ::kill(child, SIGKILL);
    // Reaped before the next round, so two children do not run at once.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

}  // namespace korvalis::testing
