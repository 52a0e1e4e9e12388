#pragma once
// What every fuzz target shares: the input as text, cut into parts at NUL
// bytes (a seed "модуль\0Имя" gives the parts "модуль" and "Имя"), and the
// check that stops the run when a promise of the code is broken.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::fuzz {

inline std::string_view input(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first `count` - 1 NUL bytes separate the parts; the last part keeps
// the rest. Missing parts are empty.
inline std::vector<std::string_view> parts(std::string_view in, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  out.push_back(in);
  out.resize(count);
  return out;
}

#define KORVALIS_FUZZ_EXPECT(condition)                                               \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

}  // namespace korvalis::fuzz
