/*
 * Counts the CPUs the process may keep busy by taking the size of its affinity mask and lowering
 * it to the tightest cgroup v2 quota found along its cgroup path. count() chains the steps:
 * /proc/self/cgroup gives the path, /proc/self/mountinfo gives the cgroup2 mount, and the folders
 * from the mount point down that path each have their cpu.max read. A step that cannot read or
 * parse its input leaves the affinity count as it stands. The parsers take file text rather than
 * files, so they work on strings alone.
 */
#include "usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace vimbrel::usablecpus {
namespace {

// The whole file, or nothing when it cannot be opened; a read error partway is not told apart from
// its end.
std::optional<std::string> fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only a string made wholly of decimal digits passes: empty text, a sign, a trailing space, "max"
// or a value past unsigned long long all give nothing.
std::optional<unsigned long long> number(std::string_view text) {
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The views point into `text`, so its buffer must outlive them. A final newline adds no empty last
// line, but inner empty lines stay: "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // With no newline left, find gives npos and min clamps it to the rest of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        out.push_back(text.substr(0, end));
        // The clamp keeps a last line without a newline from removing past the end.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

// 0 stands for any failure, and count() then falls back to the quota alone.
unsigned affinityCpus() {
    // Sets grow with the machine; start at the usual size and widen as asked.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int rc = sched_getaffinity(0, size, set);
        // Counted before CPU_FREE releases the set.
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return static_cast<unsigned>(count);
        // Only a set too small for the kernel's mask is retried at double the size; any other
        // error gives up.
        if (errno != EINVAL) return 0;
    }
    return 0;
}

}  // namespace

// Trailing newlines and spaces are trimmed first. "150000 100000\n" gives (150000 + 99999) /
// 100000 = 2; a quota of 0 rounds to 0 and is raised to 1; a period of 0 gives nothing.
std::optional<unsigned> cpusOfQuota(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = number(cpuMax.substr(0, space));  // "max": no quota
    const auto period = number(cpuMax.substr(space + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    return static_cast<unsigned>(std::max(1ULL, (*quota + *period - 1) / *period));
}

// The unified hierarchy's line starts with "0::"; lines of other hierarchy numbers are skipped,
// and the first match wins.
std::optional<std::string> cgroupPath(std::string_view procSelfCgroup) {
    for (std::string_view line : lines(procSelfCgroup))
        if (line.starts_with("0::")) return std::string(line.substr(3));
    return std::nullopt;
}

// The first line whose type after " - " is cgroup2 wins; its fields are split on whitespace and
// taken as written, without unescaping.
std::optional<Cgroup2Mount> cgroup2Mount(std::string_view mountInfo) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    for (std::string_view line : lines(mountInfo)) {
        const std::size_t dash = line.find(" - ");
        // The trailing space makes the match end with the type name, not merely begin with it.
        if (dash == std::string_view::npos || !line.substr(dash + 3).starts_with("cgroup2 ")) continue;
        std::istringstream fields{std::string(line.substr(0, dash))};
        std::string id, parent, device, root, mountPoint;
        // A line with fewer than five fields before the separator is skipped.
        if (fields >> id >> parent >> device >> root >> mountPoint) return Cgroup2Mount{mountPoint, root};
    }
    return std::nullopt;
}

// For root "/a" and path "/a/b/c", `below` is "/b/c", and the mount point, then its b, then its
// b/c each have cpu.max read. Folders without the file or with "max" add nothing, so the result is
// nothing when no level sets a quota.
std::optional<unsigned> quotaCpus(const Cgroup2Mount& mount, std::string_view path) {
    // The mount shows the hierarchy from its root down; a path outside it has
    // no folder to read here.
    std::string_view below = path;
    if (mount.root != "/") {
        if (!below.starts_with(mount.root)) return std::nullopt;
        below.remove_prefix(mount.root.size());
    }
    // Empty at first; value_or makes the first quota found its own minimum.
    std::optional<unsigned> tightest;
    const auto take = [&](const std::filesystem::path& folder) {
        if (const auto text = fileText(folder / "cpu.max"))
            if (const auto cpus = cpusOfQuota(*text)) tightest = std::min(tightest.value_or(*cpus), *cpus);
    };
    std::filesystem::path folder = mount.mountPoint;
    take(folder);
    // relative_path drops the leading "/", and empty parts from a trailing slash are skipped.
    for (const auto& part : std::filesystem::path(below).relative_path()) {
        if (part.empty()) continue;
        folder /= part;
        take(folder);
    }
    return tightest;
}

// With affinity 8 and a cpu.max of "250000 100000" the quota is 3, so 3 is returned.
unsigned count() {
    unsigned cpus = affinityCpus();
    if (const auto self = fileText("/proc/self/cgroup"))
        if (const auto path = cgroupPath(*self))
            if (const auto info = fileText("/proc/self/mountinfo"))
                if (const auto mount = cgroup2Mount(*info))
                    if (const auto quota = quotaCpus(*mount, *path)) cpus = cpus ? std::min(cpus, *quota) : *quota;
    return std::max(1u, cpus);
}

}  // namespace vimbrel::usablecpus
