/*
 * Tests the pieces that count the CPUs a process may use: the cpu.max quota read as whole CPUs,
 * the cgroup v2 path found in membership text, the cgroup2 mount found in mount table text, the
 * tightest quota on the way up the hierarchy, and the final count under the thread's affinity. The
 * hierarchy walk is run on folders in a temporary directory, so no real cgroup files are read
 * there.
 */
#include "platform/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using usablecpus::Cgroup2Mount;

TEST(UsableCpus, QuotaIsRoundedUpToWholeCpus) {
    const struct {
        std::string cpuMax;
        std::optional<unsigned> cpus;
    } cases[] = {
        {"max 100000\n", std::nullopt},  // no quota
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},
        {"50000 100000", 1},  // half a CPU still needs a thread
        {"600000 100000", 6},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"-5 100000", std::nullopt},
    };
    // The quota is divided by the period and rounded up: 150000 over 100000 is 1.5, so 2; 50000
    // over 100000 is 0.5, so 1. "max", a missing period, letters, a zero period and a negative
    // quota all give no count.
    for (const auto& c : cases) EXPECT_EQ(usablecpus::cpusOfQuota(c.cpuMax), c.cpus) << '"' << c.cpuMax << '"';
}

TEST(UsableCpus, TheCgroupV2PathIsTheLineOfHierarchyZero) {
    // The path is what follows "0::"; text with only v1 lines, each naming a hierarchy above 0,
    // gives none.
    EXPECT_EQ(usablecpus::cgroupPath("4:memory:/a\n0::/system.slice/vimbrel.service\n"),
              std::optional<std::string>("/system.slice/vimbrel.service"));
    EXPECT_EQ(usablecpus::cgroupPath("4:memory:/a\n1:cpu:/\n"), std::nullopt);  // cgroup v1 only
}

TEST(UsableCpus, TheCgroup2MountIsFoundByItsType) {
    // The mount is picked by the type "cgroup2" after the " - " separator; root is the fourth
    // field and the mount point the fifth.
    const std::string info =
        "25 30 0:23 / /sys/fs/cgroup/cpu rw,nosuid shared:9 - cgroup cgroup rw,cpu\n"
        "41 31 0:38 /ns /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n";
    const auto mount = usablecpus::cgroup2Mount(info);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->mountPoint, "/sys/fs/cgroup/unified");
    EXPECT_EQ(mount->root, "/ns");
    EXPECT_FALSE(usablecpus::cgroup2Mount("25 30 0:23 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"));
}

// A quota anywhere above the process's cgroup binds it too; the tightest counts.
TEST(UsableCpus, TheTightestQuotaOnTheWayUpCounts) {
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // folder under the mount, cpu.max
        std::optional<unsigned> cpus;
    } cases[] = {
        {"no quota files", {}, std::nullopt},
        {"only max", {{"a", "max 100000\n"}, {"a/b", "max 100000\n"}}, std::nullopt},
        {"own quota", {{"a", "max 100000\n"}, {"a/b", "250000 100000\n"}}, 3},
        {"parent's tighter", {{"a", "100000 100000\n"}, {"a/b", "300000 100000\n"}}, 1},
        {"grandparent's only", {{"a", "200000 100000\n"}}, 2},
        {"a sibling's does not count", {{"a/c", "100000 100000\n"}}, std::nullopt},
    };
    // Each case gets its own directory, with a/b always created, since the walk starts there even
    // when no cpu.max exists.
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "a/b");
        for (const auto& [folder, text] : c.files) {
            std::filesystem::create_directories(dir.path() / folder);
            writeFile(dir.path() / folder / "cpu.max", text);
        }
        // The walk reads cpu.max from a/b up to the mount and keeps the smallest count: in
        // "parent's tighter" 3 from a/b loses to 1 from a, while a/c is off the path and never
        // read.
        EXPECT_EQ(usablecpus::quotaCpus(Cgroup2Mount{dir.path(), "/"}, "/a/b"), c.cpus) << c.name;
        // A mount that shows the hierarchy from /ns down, as in a cgroup namespace seen from outside.
        EXPECT_EQ(usablecpus::quotaCpus(Cgroup2Mount{dir.path(), "/ns"}, "/ns/a/b"), c.cpus) << c.name << " below /ns";
    }
}

// The affinity is the calling thread's; narrowed to one CPU, one is usable.
TEST(UsableCpus, CountFollowsTheAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pinned to the first CPU in the original set, found by the loop; that set cannot be empty,
    // since the thread is running on one of its CPUs.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned narrowed = usablecpus::count();
    // The original affinity is restored before any expectation is checked, so a wrong count cannot
    // leave the thread pinned for later tests.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_GE(usablecpus::count(), 1u);
    // Unpinned, the count must lie between 1 and the number of CPUs in the original affinity set.
    EXPECT_LE(usablecpus::count(), static_cast<unsigned>(CPU_COUNT(&before)));
}

}  // namespace
}  // namespace vimbrel::test
