#include "base/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace korvalis::varint {
namespace {

// Each value with the bytes the stored lists hold for it: the boundaries of
// one byte, of two, of 32 bits and of the last byte.
TEST(Varint, ValuesAtTheBoundariesAsTheyAreStoredAndReadBack) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, std::string(1, '\0')},
      {1, "\x01"},
      {127, "\x7F"},
      {128, "\x80\x01"},
      {300, "\xAC\x02"},
      {16383, "\xFF\x7F"},
      {16384, "\x80\x80\x01"},
      {(uint64_t{1} << 32) - 1, "\xFF\xFF\xFF\xFF\x0F"},
      {uint64_t{1} << 32, "\x80\x80\x80\x80\x10"},
      {uint64_t{1} << 63, "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"},
      {std::numeric_limits<uint64_t>::max(), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
  };
  for (const auto& c : cases) {
    std::string out;
    append(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_LE(out.size(), MAX_BYTES);
    size_t at = 0;
    EXPECT_EQ(next(out, at), c.value);
    EXPECT_EQ(at, out.size()) << c.value;
    at = 0;
    EXPECT_EQ(read(out, at), c.value);
    EXPECT_EQ(at, out.size()) << c.value;
    size_t i = 0;
    EXPECT_EQ(decode([&] { return out[i++]; }), c.value);
    EXPECT_EQ(i, out.size()) << c.value;
  }
}

TEST(Varint, ValuesOneAfterAnother) {
  const uint64_t values[] = {5, 128, 0, std::numeric_limits<uint64_t>::max(), 127};
  std::string bytes;
  for (uint64_t v : values) append(bytes, v);
  size_t at = 0;
  for (uint64_t v : values) EXPECT_EQ(next(bytes, at), v);
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(next(bytes, at), std::nullopt);
}

// A varint that its bytes end inside, or that has not ended after ten
// bytes, is no value, and the place stays where it was.
TEST(Varint, TruncatedOrOverlongInputIsNoValue) {
  const std::string cases[] = {
      "",
      "\x80",
      "\xFF\xFF\xFF\xFF",
      "\x80\x80\x80\x80\x80\x80\x80\x80\x80",
      "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01",
  };
  for (const auto& bytes : cases) {
    size_t at = 0;
    EXPECT_EQ(next(bytes, at), std::nullopt) << bytes.size();
    EXPECT_EQ(at, 0u);
  }
  // Truncated after a whole value: that value, then nothing.
  const std::string tail = "\x05\x80";
  size_t at = 0;
  EXPECT_EQ(next(tail, at), 5u);
  EXPECT_EQ(next(tail, at), std::nullopt);
  EXPECT_EQ(at, 1u);
  size_t i = 0;
  const std::string overlong = cases[4];
  EXPECT_EQ(decode([&] { return overlong[i++]; }), std::nullopt);
  EXPECT_EQ(i, MAX_BYTES);
}

TEST(Varint, ZigzagTakesSmallStepsEitherWayToSmallValues) {
  struct Case {
    int64_t step;
    uint64_t value;
  };
  const Case cases[] = {
      {0, 0},
      {-1, 1},
      {1, 2},
      {-2, 3},
      {63, 126},
      {-64, 127},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max() - 1},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zigzag(c.step), c.value) << c.step;
    EXPECT_EQ(unzigzag(c.value), c.step) << c.value;
  }
}

}  // namespace
}  // namespace korvalis::varint
