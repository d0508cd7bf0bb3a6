/*
 * Puts something at the name open_own_file is about to open and checks what comes back and what is
 * left on disk. The fixture builds a folder, lets one row of PLANTED act on it, and then each
 * parameterized test opens the name, either creating or not. A victim file in a folder of its own
 * shows whether a write or a create went through a link. Two plain tests cover a folder at the
 * name and the flags of the returned descriptor.
 */
#include "common/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// What stands at the name before the launcher opens it, beside a victim file
// that must come out unchanged.
struct Planted {
    std::string name;
    // The mkfifo and mknod rows are the ones that can return false; the filesystem rows throw
    // instead.
    std::function<bool(const fs::path& at, const fs::path& victim)> plant;  // false: cannot be made here
};

const Planted PLANTED[] = {
    {"nothing", [](const fs::path&, const fs::path&) { return true; }},
    {"an earlier file of its own",
     [](const fs::path& at, const fs::path&) {
         write_file(at, "an earlier, longer content");
         return true;
     }},
    {"a link to another file",
     [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim, at);
         return true;
     }},
    {"a link to nothing",
     [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "not-there", at);
         return true;
     }},
    {"a link to a folder",
     [](const fs::path& at, const fs::path& victim) {
         fs::create_directory_symlink(victim.parent_path(), at);
         return true;
     }},
    {"a second name of another file",
     [](const fs::path& at, const fs::path& victim) {
         fs::create_hard_link(victim, at);
         return true;
     }},
    {"a FIFO", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
    {"a device",
     [](const fs::path& at, const fs::path&) { return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; }},
};

class OwnFile : public ::testing::TestWithParam<Planted> {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        write_file(victim, "victim");
        // A skip here also keeps the test body from running. errno must still be the one left by
        // the plant call, so nothing may come between the two.
        if (!GetParam().plant(at, victim)) GTEST_SKIP() << "cannot be made here: " << std::strerror(errno);
    }

    test::TempDir temp;
    // Members are initialized in the order they are declared: temp must come before folder, and
    // folder before at.
    fs::path folder = temp / "own";
    fs::path at = folder / "download";
    fs::path victim = temp / "elsewhere" / "victim";
};

TEST_P(OwnFile, IsAFreshRegularFileOfItsOwnAndNothingElseIsWritten) {
    auto fd = open_own_file(at, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(fd) << std::strerror(fd.error());
    const std::string mine = "mine";
    ASSERT_EQ(::write(fd->get(), mine.data(), mine.size()), static_cast<ssize_t>(mine.size()));
    // Closed before the name is inspected, so the checks below see the finished file.
    fd->reset();

    struct stat info {};
    // lstat does not follow links, so a link left at the name fails S_ISREG even when it leads to
    // a regular file.
    ASSERT_EQ(::lstat(at.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // In the hard link row a reused victim would show 2 here.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(read_file(at), mine);
    EXPECT_EQ(read_file(victim), "victim");
    // With the link to nothing, an O_CREAT that followed it would leave "not-there" in this
    // folder.
    EXPECT_EQ(test::names_in(victim.parent_path()), std::vector<std::string>{"victim"});
}

TEST_P(OwnFile, WithoutCreatingOnlyAnEarlierFileOfItsOwnIsOpened) {
    auto fd = open_own_file(at, O_RDWR);

    // Matches the row by its text in PLANTED; renaming it there sends that row into the other
    // branch.
    if (GetParam().name == "an earlier file of its own") {
        ASSERT_TRUE(fd) << std::strerror(fd.error());
        EXPECT_EQ(read_file(at), "an earlier, longer content") << "kept whole without O_TRUNC";
    } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), ENOENT);
        struct stat info {};
        EXPECT_NE(::lstat(at.c_str(), &info), 0) << "whatever stood there is gone";
    }
    EXPECT_EQ(read_file(victim), "victim");
}

INSTANTIATE_TEST_SUITE_P(AtTheName, OwnFile, ::testing::ValuesIn(PLANTED), test::by_name);

// Unlike the planted links and special files, a folder is not removed to make room: the call fails
// with EISDIR and the content stays.
TEST(OwnFileFolder, AFolderAtTheNameIsLeftAlone) {
    test::TempDir temp;
    write_file(temp / "download" / "inside", "kept");

    auto fd = open_own_file(temp / "download", O_WRONLY | O_CREAT | O_TRUNC);

    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), EISDIR);
    EXPECT_EQ(read_file(temp / "download" / "inside"), "kept");
}

TEST(OwnFileFolder, TheDescriptorIsCloseOnExecAndBlocking) {
    test::TempDir temp;
    // Nobody reads this FIFO, so a plain O_WRONLY open of it would wait forever.
    ASSERT_EQ(::mkfifo((temp / "log").c_str(), 0600), 0);

    auto fd = open_own_file(temp / "log", O_WRONLY | O_CREAT | O_APPEND);

    ASSERT_TRUE(fd) << std::strerror(fd.error());
    EXPECT_EQ(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const int flags = ::fcntl(fd->get(), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_APPEND, O_APPEND);
}

}  // namespace
}  // namespace vdk
