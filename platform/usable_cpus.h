#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How many CPUs this process may keep busy: the ones its affinity lets it run
// on (taskset, a container's CPU set, systemd's CPUAffinity=), fewer where a
// cgroup v2 CPU quota (cpu.max, systemd's CPUQuota=, a container's --cpus)
// allows less time than that. Linux only.
namespace vimbrel::usablecpus {

// At least 1.
unsigned count();

// The steps, each on the text of the file it reads:
// "QUOTA PERIOD" from cpu.max as whole CPUs, rounded up; nothing for "max ...".
std::optional<unsigned> cpusOfQuota(std::string_view cpuMax);
// The cgroup v2 path ("0::PATH") from /proc/self/cgroup.
std::optional<std::string> cgroupPath(std::string_view procSelfCgroup);
// The cgroup2 mount point and the cgroup path it shows as its root, from
// /proc/self/mountinfo.
struct Cgroup2Mount {
    std::filesystem::path mountPoint;
    std::string root;
};
std::optional<Cgroup2Mount> cgroup2Mount(std::string_view mountInfo);
// The tightest quota of the cgroup at `path` and every cgroup above it, the
// cgroup hierarchy mounted at `mount`.
std::optional<unsigned> quotaCpus(const Cgroup2Mount& mount, std::string_view path);

}  // namespace vimbrel::usablecpus
