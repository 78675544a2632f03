// The databases' copy shared by the instances on a host: one read-only file
// per content in a folder of the service's own, mapped by every instance;
// the file a person edits is never mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/unique_fd.h"
#include "service/ip_address.h"
#include "service/location_db.h"
#include "tests/service/mmdb_writer.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;
using service::LocationDb;

std::string databaseIn(const std::string& city) {
    MmdbWriter w(4, "city ipv4");
    w.insert("8.8.8.0/24", flatCityRecord(city, "Somewhere", "FR", 48.85f, 2.35f));
    return w.bytes();
}

std::string cityOf(const LocationDb& db) {
    auto place = db.lookup(*service::parseIpLiteral("8.8.8.8"));
    return place ? place->city : "";
}

// Lists every entry of the folder without descending into it; the tests count these entries to see
// how many copies exist.
std::vector<fs::path> copiesIn(const fs::path& dir) {
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir)) copies.push_back(e.path());
    return copies;
}

class SharedCopy : public ::testing::Test {
protected:
    // Each test starts with live.mmdb holding the Berlin database in a fresh temporary folder;
    // copies is the folder path handed to every LocationDb.
    SharedCopy() : live(dir.file("live.mmdb")), copies(dir.file("copies")) { writeFile(live, databaseIn("Berlin")); }
    TempDir dir;
    fs::path live, copies;
};

// Two instances of one content must leave a single copy named by 64 hex digits, byte for byte the
// live file, readable by its owner alone, in a folder of mode 0700.
TEST_F(SharedCopy, InstancesOfOneContentShareOneReadOnlyFileNamedByItsDigest) {
    LocationDb first(live.string(), copies.string());
    LocationDb second(live.string(), copies.string());
    EXPECT_EQ(cityOf(first), "Berlin");
    EXPECT_EQ(cityOf(second), "Berlin");
    auto files = copiesIn(copies);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("[0-9a-f]{64}\\.mmdb")));
    EXPECT_EQ(readFile(files[0]), readFile(live));
    // Masking with perms::all keeps only the read, write and execute bits, so set-id and sticky
    // bits do not enter the comparison.
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(fs::status(copies).permissions() & fs::perms::all, fs::perms::owner_all);
}

// What a person may do to the file: the copy is another file, so none of it
// reaches a database already taken.
struct Edit {
    const char* name;
    void (*apply)(const fs::path& live);
};

class SharedCopyKeeps : public SharedCopy, public ::testing::WithParamInterface<Edit> {};

// The database is taken before the edit is applied, so the lookup must still answer Berlin and the
// edit must add no second copy.
TEST_P(SharedCopyKeeps, WhateverIsDoneToTheEditedFile) {
    LocationDb db(live.string(), copies.string());
    GetParam().apply(live);
    EXPECT_EQ(cityOf(db), "Berlin");
    EXPECT_EQ(copiesIn(copies).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SharedCopyKeeps,
    ::testing::Values(Edit{"WrittenOverInPlace",
                           [](const fs::path& live) {
                               std::string other = databaseIn("Paris");
                               // Writes the Paris bytes over the same file from offset 0, so
                               // anything mapping the live file itself would see them.
                               UniqueFd f(::open(live.c_str(), O_WRONLY));
                               ASSERT_EQ(::pwrite(f.get(), other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
                           }},
                      Edit{"CutToNothing", [](const fs::path& live) { fs::resize_file(live, 0); }},
                      Edit{"CutHalfway", [](const fs::path& live) { fs::resize_file(live, fs::file_size(live) / 2); }},
                      Edit{"Removed", [](const fs::path& live) { fs::remove(live); }}),
    CaseName());

// Releasing old leaves its Berlin copy unheld, and taking the next database removes it, so only
// the Paris copy that fresh holds remains.
TEST_F(SharedCopy, ACopyNoInstanceHoldsGoesWhenTheNextDatabaseIsTaken) {
    auto old = std::make_unique<LocationDb>(live.string(), copies.string());
    writeFile(live, databaseIn("Paris"));
    auto fresh = std::make_unique<LocationDb>(live.string(), copies.string());
    EXPECT_EQ(copiesIn(copies).size(), 2u);  // the old one is still held
    EXPECT_EQ(cityOf(*old), "Berlin");
    old.reset();
    LocationDb again(live.string(), copies.string());
    auto files = copiesIn(copies);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(files[0]), databaseIn("Paris"));
    EXPECT_EQ(cityOf(*fresh), "Paris");
}

TEST_F(SharedCopy, ADamagedDatabaseIsRefusedAsWithoutTheCopy) {
    // Five thousand bytes of 'x' are no valid database; the message must name the live path, not
    // the copy's.
    writeFile(live, std::string(5000, 'x'));
    try {
        LocationDb db(live.string(), copies.string());
        FAIL() << "taken";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("location database " + live.string() + " cannot be used"), std::string::npos)
            << e.what();
    }
}

TEST_F(SharedCopy, AFolderOthersMayWriteIsRefused) {
    // The folder is made writable by group and others before any database is taken, and taking one
    // must then fail.
    fs::create_directory(copies);
    fs::permissions(copies, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    try {
        LocationDb db(live.string(), copies.string());
        FAIL() << "taken";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("must be the service user's alone (mode 0700)"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vimbrel::test
