/*
 * Checks how many CPUs the process may count on, from two sides. The table cases build a small
 * cgroup hierarchy in a temporary folder and hand over the membership text as a string, so they
 * need no real container. The remaining tests ask usable_cpus() about the machine they run on, one
 * of them after narrowing the thread's affinity mask.
 */
#include "base/cpus.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <sched.h>
#endif

#include "base/files.h"
#include "tests/support/fixture.h"

namespace korvalis::platform {
namespace {

using testing::write;

// An empty cpus means that no quota applies, which differs from a quota of some number.
struct QuotaCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // under the hierarchy's root
  const char* membership;                                   // /proc/self/cgroup
  std::optional<unsigned> cpus;
};

class CgroupCpus : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupCpus, TheTightestQuotaOnTheWayUp) {
  const QuotaCase& c = GetParam();
  files::TempDir root;
  for (const auto& [path, text] : c.files) write(root.path(), path, text);
  EXPECT_EQ(cgroup_cpus(root.path(), c.membership), c.cpus);
}

// The result is quota over period, rounded up: 150000 / 100000 gives 2 and 250000 / 100000 gives
// 3. "max" and -1 set no limit. In V2ParentTighter the parent allows 1 and the child 4, so 1 wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupCpus,
    ::testing::Values(
        QuotaCase{"V2Quota", {{"cpu.max", "max 100000\n"}, {"box/cpu.max", "150000 100000\n"}}, "0::/box\n", 2},
        QuotaCase{"V2NoQuota", {{"cpu.max", "max 100000\n"}, {"box/cpu.max", "max 100000\n"}}, "0::/box\n", std::nullopt},
        QuotaCase{"V2ParentTighter",
                  {{"slice/cpu.max", "100000 100000\n"}, {"slice/box/cpu.max", "400000 100000\n"}},
                  "0::/slice/box\n",
                  1},
        // A container's own group is the root it sees.
        QuotaCase{"V2Container", {{"cpu.max", "200000 100000\n"}}, "0::/\n", 2},
        QuotaCase{"V1Quota",
                  {{"cpu,cpuacct/docker/ab/cpu.cfs_quota_us", "250000\n"},
                   {"cpu,cpuacct/docker/ab/cpu.cfs_period_us", "100000\n"}},
                  "12:memory:/docker/ab\n4:cpu,cpuacct:/docker/ab\n0::/\n",
                  3},
        QuotaCase{"V1Unlimited",
                  {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
                  "1:cpu:/\n",
                  std::nullopt},
        // The group's folder is not mounted where the path says: the root's quota.
        QuotaCase{"V1OwnPartOnly",
                  {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
                  "1:cpu:/docker/ab\n",
                  2},
        QuotaCase{"NoFiles", {}, "0::/box\n", std::nullopt}),
    [](const ::testing::TestParamInfo<QuotaCase>& info) { return std::string(info.param.name); });

TEST(UsableCpus, NoMoreThanTheHostHas) {
  EXPECT_GE(usable_cpus(), 1u);
  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
  EXPECT_LE(usable_cpus(), std::max(1u, std::thread::hardware_concurrency()));
}

#ifndef _WIN32
// As under `taskset -c N`: the mask of the calling thread, which threads it
// starts inherit.
TEST(UsableCpus, TheAffinityMaskCounts) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  // CPU 0 may lie outside the mask: with 4 to 7 allowed, this picks 4.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // Read while pinned but compared only after the mask is restored, so that later tests on this
  // thread get all their CPUs back.
  const unsigned pinned = usable_cpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(pinned, 1u);
}
#endif

}  // namespace
}  // namespace korvalis::platform
