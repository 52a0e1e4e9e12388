#pragma once
// The fake model server of tests/fakes/ollama.py, started for one test and
// stopped when the object goes away.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"

namespace korvalis::testing {

class FakeOllama {
 public:
  // `script` as the fake's documentation describes it.
  explicit FakeOllama(const json::Json& script);
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Every request received so far: {"method", "path", "headers", "body"}.
  std::vector<json::Json> requests() const;
  // The same with every object's members in the order they were sent.
  std::vector<json::OrderedJson> ordered_requests() const;

 private:
  files::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace korvalis::testing
