#pragma once
// The processors this process may run its threads on, by which the program
// sizes its workers and slots: those of its affinity mask (taskset, a
// container's cpuset), fewer where the CPU quota of its control group grants
// less time (docker --cpus, systemd's CPUQuota): a quota of 150 ms in every
// 100 ms is 2 processors. The host's count of cores says neither.
//
//   16 cores, taskset -c 0,1                    ->  2
//   16 cores, cpu.max "150000 100000"           ->  2
//   16 cores, no mask and no quota              ->  16

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvalis::platform {

// At least 1.
unsigned usable_cpus();

// The processors a control group's quota grants, the tightest on the way
// from the process's group up to the hierarchy's root, under `root` (the
// system's /sys/fs/cgroup): cgroup v2's cpu.max ("max 100000" is none),
// v1's cpu.cfs_quota_us over cpu.cfs_period_us (-1 is none).
// `membership` is the text of /proc/self/cgroup. Nothing without a quota.
std::optional<unsigned> cgroup_cpus(const std::filesystem::path& root, std::string_view membership);

}  // namespace korvalis::platform
