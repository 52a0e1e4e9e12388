#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Unsigned LEB128 varints: seven bits a byte, the low ones first, the high
// bit set on every byte but the last.
namespace korvalis::varint {

inline void append(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The varint at `at` of bytes this program wrote itself, `at` moved past it.
inline uint64_t read(std::string_view bytes, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(bytes[at++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

// Signed steps as unsigned varints: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
inline uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace korvalis::varint
