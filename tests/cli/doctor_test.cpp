/*
 * Checks that age_days rounds a duration to whole days, halves going to the even neighbour (2.5
 * gives 2, 3.5 gives 4), and shows a negative age as 0.
 */
#include "cli/doctor.h"

#include <gtest/gtest.h>

namespace korvalis::cli {
namespace {

TEST(DoctorAge, WholeDaysHalvesToEven) {
  const struct {
    double days;
    int64_t shown;
  } cases[] = {{0, 0}, {0.49, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {13.6, 14}, {20, 20}, {-3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(age_days(std::chrono::duration<double>(c.days * 86400)), c.shown) << c.days;
}

}  // namespace
}  // namespace korvalis::cli
