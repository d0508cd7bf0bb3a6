/*
 * Writes small files with known first bytes, runs mark_executables over their folder and reads the
 * modes back. Files that begin with a recognised program signature must end at 0755 and the others
 * must keep the mode they had. Further tests surround the walk with symlinks, or start it at
 * something that is no folder, and watch a program outside whose mode would change if a link were
 * followed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/install.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// lstat reports on a link itself, not on its target. The mask keeps the permission, set-id and
// sticky bits and drops the file type.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(MarkExecutables, GivesExecutableSignaturesMode0755AndLeavesTheRest) {
    TempDir temp;
    struct Case {
        std::string name;
        std::string head;
        unsigned expected_mode;
    };
    // "\x7F" stands apart from "ELF" because a hex escape takes every hex digit that follows, and
    // E is one. "#!x" begins like a script but has three bytes, one short of a four-byte
    // signature, so it keeps 0640.
    const Case cases[] = {
        {"elf", "\x7F" "ELF\x02", 0755},
        {"macho-universal", "\xCA\xFE\xBA\xBE", 0755},
        {"macho-32", "\xCE\xFA\xED\xFE", 0755},
        {"macho-64", "\xCF\xFA\xED\xFE\x07", 0755},
        {"macho-64-big", "\xFE\xED\xFA\xCF", 0755},
        {"script", "#!/bin/sh\n", 0755},
        {"deep/er/.hidden-script", "#!python", 0755},
        {"macho-32-big", "\xFE\xED\xFA\xCE", 0640},
        {"text", "hello world", 0640},
        {"short-script", "#!x", 0640},
        {"empty", "", 0640},
        {"windows-exe", "MZ\x90\x00", 0640},
    };
    for (const Case& c : cases) {
        test::write_file(temp / c.name, c.head);
        // Every file starts at 0640, so 0755 can only come from the call and an untouched file is
        // recognisable.
        fs::permissions(temp / c.name, fs::perms(0640));
    }
    mark_executables(temp.path());
    for (const Case& c : cases) {
        EXPECT_EQ(mode_of(temp / c.name), c.expected_mode) << c.name;
    }
}

TEST(MarkExecutables, NeverFollowsALinkOutOfTheFolderAndCannotLoop) {
    TempDir temp;
    // The file has a program's signature, so reaching it through either link would turn its 0600
    // into 0755.
    test::write_file(temp / "outside" / "program", "\x7F" "ELF");
    fs::permissions(temp / "outside" / "program", fs::perms(0600));
    fs::create_directories(temp / "target" / "sub");
    fs::create_symlink(temp / "outside", temp / "target" / "to-outside-folder");
    fs::create_symlink(temp / "outside" / "program", temp / "target" / "to-outside-file");
    // Leads back to "target", so a walk that followed links would go sub/loop/sub/loop without
    // end; "self" does the same in one step.
    fs::create_symlink("..", temp / "target" / "sub" / "loop");
    fs::create_symlink(".", temp / "target" / "self");

    mark_executables(temp / "target");

    EXPECT_EQ(mode_of(temp / "outside" / "program"), 0600u);
}

// Handed something that is no folder of its own, it walks nothing: a link is
// not followed to the folder or program it names, and nothing is created.
TEST(MarkExecutables, AStartThatIsNoFolderMarksNothingAndCreatesNothing) {
    TempDir temp;
    test::write_file(temp / "elsewhere" / "program", "\x7F" "ELF");
    fs::permissions(temp / "elsewhere" / "program", fs::perms(0600));
    fs::create_symlink(temp / "elsewhere", temp / "link-to-folder");
    fs::create_symlink(temp / "elsewhere" / "program", temp / "link-to-program");
    const struct {
        const char* name;
        fs::path start;
    } cases[] = {
        {"missing folder", temp / "missing"},
        {"missing folder below a missing one", temp / "missing" / "deeper"},
        {"link to a folder", temp / "link-to-folder"},
        {"link to a program", temp / "link-to-program"},
        {"the program itself", temp / "elsewhere" / "program"},
    };
    // Four starts either lead to the program or are the program, and none may change its mode. The
    // missing ones must not be brought into being by the walk.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark_executables(c.start);
        EXPECT_EQ(mode_of(temp / "elsewhere" / "program"), 0600u);
        EXPECT_FALSE(fs::exists(temp / "missing"));
    }
}

}  // namespace
}  // namespace vdk
