#pragma once
// Unsigned LEB128 varints: seven bits a byte, the low ones first, the high
// bit set on every byte but the last. The one codec of the program's packed
// lists (the trigram index's posting lists and their spill files, the calls
// collected while indexing):
//
//   value          bytes
//   0              00
//   127            7F
//   128            80 01
//   300            AC 02
//   2^32 - 1       FF FF FF FF 0F
//   2^63           80 80 80 80 80 80 80 80 80 01
//   2^64 - 1       FF FF FF FF FF FF FF FF FF 01
//
// A value takes at most MAX_BYTES bytes. Notes on bad input: a varint that
// the bytes end inside, or that has not ended after MAX_BYTES bytes, is no
// value (decode and next answer nothing); bits of a tenth byte above the
// 64th are dropped.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalis::varint {

inline constexpr size_t MAX_BYTES = 10;

// Hands the bytes of `v` to put(char), the first one first.
template <class Put>
void encode(uint64_t v, Put&& put) {
  while (v >= 0x80) {
    put(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  put(static_cast<char>(v));
}

inline void append(std::string& out, uint64_t v) {
  encode(v, [&out](char b) { out += b; });
}

// A varint read through byte(), which gives the next byte (0..255) and
// deals with the end of its input itself; nothing when it has not ended
// after MAX_BYTES bytes.
template <class Byte>
std::optional<uint64_t> decode(Byte&& byte) {
  uint64_t v = 0;
  for (size_t i = 0; i < MAX_BYTES; ++i) {
    const auto b = static_cast<unsigned char>(byte());
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

// The varint at bytes[at], `at` moved past it; nothing, `at` unchanged, when
// the bytes end inside it or it runs past MAX_BYTES. What decode reads,
// written out for the posting lists' loops, which read little else.
inline std::optional<uint64_t> next(std::string_view bytes, size_t& at) {
  const size_t end = bytes.size() - at < MAX_BYTES ? bytes.size() : at + MAX_BYTES;
  uint64_t v = 0;
  for (size_t i = at; i < end; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * (i - at));
    if (!(b & 0x80)) {
      at = i + 1;
      return v;
    }
  }
  return std::nullopt;
}

// The varint at `at` of bytes this program wrote itself in memory, `at`
// moved past it: next() without the answer to check.
inline uint64_t read(std::string_view bytes, size_t& at) {
  const auto v = next(bytes, at);
  assert(v);
  if (!v) at = bytes.size();
  return v.value_or(0);
}

// Signed steps as unsigned varints: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
inline uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace korvalis::varint
