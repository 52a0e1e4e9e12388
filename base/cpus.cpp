// The processors this process may use (base/cpus.h).
#include "base/cpus.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace korvalis::platform {

namespace fs = std::filesystem;

namespace {

// A file's words; none when it cannot be read.
std::vector<std::string> words_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::optional<int64_t> number(const std::string& s) {
  try {
    size_t used = 0;
    const int64_t n = std::stoll(s, &used);
    if (used == s.size()) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Processors of `quota` in every `period`, rounded up; nothing for no quota.
std::optional<unsigned> granted(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<unsigned>(std::max<int64_t>(1, (*quota + *period - 1) / *period));
}

// The quota of one group's folder.
std::optional<unsigned> quota_in(const fs::path& dir, bool v2) {
  if (v2) {
    const auto w = words_of(dir / "cpu.max");  // "150000 100000" or "max 100000"
    if (w.size() != 2) return std::nullopt;
    return granted(number(w[0]), number(w[1]));
  }
  const auto quota = words_of(dir / "cpu.cfs_quota_us");
  const auto period = words_of(dir / "cpu.cfs_period_us");
  if (quota.size() != 1 || period.size() != 1) return std::nullopt;
  return granted(number(quota[0]), number(period[0]));
}

// The tightest quota from the folder `below` of `top` up to `top`; folders
// missing on the way (a container that sees only its own part of the
// hierarchy) are passed.
std::optional<unsigned> tightest(const fs::path& top, const fs::path& below, bool v2) {
  std::optional<unsigned> out;
  for (fs::path at = below;; at = at.parent_path()) {
    if (const auto q = quota_in(at.empty() ? top : top / at, v2)) out = out ? std::min(*out, *q) : *q;
    if (at.empty()) return out;
  }
}

}  // namespace

std::optional<unsigned> cgroup_cpus(const fs::path& root, std::string_view membership) {
  // Lines "ID:CONTROLLERS:PATH": "0::/user.slice" (v2), "4:cpu,cpuacct:/docker/ab" (v1).
  std::istringstream lines{std::string(membership)};
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    const fs::path below = fs::path(path).relative_path();
    if (controllers.empty() && line.substr(0, a) == "0") {
      if (const auto q = tightest(root, below, true)) return q;
      continue;
    }
    bool cpu = false;
    std::istringstream names(controllers);
    for (std::string n; std::getline(names, n, ',');) cpu = cpu || n == "cpu";
    if (!cpu) continue;
    const fs::path top = root / controllers;
    if (const auto q = tightest(top, below, false)) return q;
  }
  return std::nullopt;
}

unsigned usable_cpus() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    cpus = static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  std::ifstream in("/proc/self/cgroup");
  std::stringstream membership;
  membership << in.rdbuf();
  if (const auto q = cgroup_cpus("/sys/fs/cgroup", membership.str())) cpus = std::min(cpus, *q);
#endif
  return std::max(1u, cpus);
}

}  // namespace korvalis::platform
