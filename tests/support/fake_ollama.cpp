/*
 * Runs a Python script as a child process and exchanges data with it through files in a temporary
 * folder: the script to play goes in as JSON, the port comes back in a port file, and received
 * requests are read from a log with one JSON value per line. The constructor returns once the port
 * file exists, so port() and url() can be used straight after it. Both request readers parse the
 * whole log afresh on every call.
 */
#include "tests/support/fake_ollama.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvalis::testing {

FakeOllama::FakeOllama(const json::Json& script) {
  files::write_file(dir_.path() / "script.json", json::dump(script));
  const std::string fake = std::string(KORVALIS_SOURCE_DIR) + "/tests/fakes/ollama.py";
  std::vector<std::string> args{"python3",  fake,
                                "--script", (dir_.path() / "script.json").string(),
                                "--record", (dir_.path() / "record.jsonl").string(),
                                "--port-file", (dir_.path() / "port").string()};
  // The pointers borrow from args, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start the fake model server");
  // Measured on the steady clock, so setting the system time cannot stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir_.path() / "port")) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake model server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = std::stoi(files::read_file(dir_.path() / "port"));
}

FakeOllama::~FakeOllama() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught, so the waitpid below does not depend on the child's cooperation;
    // it reaps the child before dir_ is destroyed.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<json::Json> FakeOllama::requests() const {
  std::vector<json::Json> out;
  // No log file counts as no requests, not as an error.
  if (!std::filesystem::exists(dir_.path() / "record.jsonl")) return out;
  std::istringstream lines(files::read_file(dir_.path() / "record.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(json::Json::parse(line));
  return out;
}

std::vector<json::OrderedJson> FakeOllama::ordered_requests() const {
  std::vector<json::OrderedJson> out;
  if (!std::filesystem::exists(dir_.path() / "record.jsonl")) return out;
  std::istringstream lines(files::read_file(dir_.path() / "record.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(json::OrderedJson::parse(line));
  return out;
}

}  // namespace korvalis::testing
