/*
 * Checks what create_desktop_entry leaves on disk and what desktop_entry_text puts in the Exec and
 * Icon lines. The fixture tests point HOME at a throwaway folder, call the writer and then look at
 * the two paths it should or should not have filled. The DesktopEntryText tests pass paths
 * straight to the text builder and search the returned string, so they need no home folder.
 */
#include "launcher_copy/desktop_entry.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assets/logo.hpp"
#include "config/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class DesktopEntryTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of declaration.
    test::ThrowawayHome home;
    fs::path entry = home / ".local/share/applications/vellora-vdk-client.desktop";
    fs::path icon = home / ".local/share/icons/vellora-vdk-client.png";
};

TEST_F(DesktopEntryTest, FreshHomeGetsIconAndTheNineLines) {
    ASSERT_TRUE(create_desktop_entry("/home/u/.local/bin/vellora-vdk-client"));

    const auto logo = logo_png();
    // The size is passed along because the image holds zero bytes, at which a string built from
    // the pointer alone would end.
    EXPECT_EQ(read_file(icon), std::string(reinterpret_cast<const char*>(logo.data()), logo.size()));
    // The whole file is compared, so an extra, missing or moved line fails as well as a wrong
    // value.
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=VELLORA VDK Client\n"
              "Comment=Digital document signing with Vellora\n"
              "Exec=/home/u/.local/bin/vellora-vdk-client\n"
              "Icon=" + icon.string() + "\n"
              "Terminal=false\n"
              "Categories=Office;Utility;\n"
              "StartupWMClass=vellora-vdk-client\n");
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u) << "the entry is not made executable";
}

// Anything at the entry's path counts as an existing entry.
TEST_F(DesktopEntryTest, ExistingEntryOfAnyKindIsLeftAloneAndNoIconWritten) {
    // Each occupant is set up later, inside the loop, once the previous one has been cleared away.
    const std::vector<std::function<void()>> occupants = {
        [&] { write_file(entry, ""); },
        [&] { write_file(entry, "[Desktop Entry]\nExec=/elsewhere\n"); },
        [&] { fs::create_directories(entry); },
        [&] {
            write_file(home / "real.desktop", "mine");
            // Creating a symlink does not create its parent folders, so they have to exist first.
            fs::create_directories(entry.parent_path());
            fs::create_symlink(home / "real.desktop", entry);
        },
    };
    for (std::size_t i = 0; i < occupants.size(); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(home / ".local");
        occupants[i]();
        // A folder has no text to compare; for that occupant the test checks the successful result
        // and the absent icon.
        const bool was_directory = fs::is_directory(entry);
        const std::string before = was_directory ? "" : read_file(entry);
        ASSERT_TRUE(create_desktop_entry("/new/launcher"));
        EXPECT_FALSE(fs::exists(icon));
        if (!was_directory) {
            // Reading follows the symlink, so in the last case this shows that the file behind the
            // link was not overwritten either.
            EXPECT_EQ(read_file(entry), before);
        }
    }
}

TEST_F(DesktopEntryTest, FailuresNameTheirStepAndWriteNoEntry) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* prefix;
    };
    // Each case blocks one step: a plain file sits where a folder is needed, or a non-empty folder
    // sits where the icon file should go.
    const std::vector<Case> cases = {
        {"icons is a file", [&] { write_file(icon.parent_path(), "x"); }, "Cannot create icon dir: "},
        {"icon is a busy folder", [&] { write_file(icon / "keep", "x"); }, "Cannot write icon: "},
        {"applications is a file", [&] { write_file(entry.parent_path(), "x"); },
         "Cannot create applications dir: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / ".local");
        c.arrange();
        auto result = create_desktop_entry("/launcher");
        ASSERT_FALSE(result);
        // The text after the prefix is left open and shown only when the check fails.
        EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
        EXPECT_FALSE(fs::is_regular_file(entry));
    }
}

// The format holds UTF-8 only: a launcher or a home folder whose path is not
// UTF-8 gets no entry (one with the bytes replaced would start nothing) and
// no icon.
TEST_F(DesktopEntryTest, APathThatIsNotUtf8GetsNoEntryAndNoIcon) {
    ASSERT_TRUE(create_desktop_entry("/home/a\xff/vellora-vdk-client"));
    // Testing the top folder shows that not even the empty icon and applications folders were
    // made.
    EXPECT_FALSE(fs::exists(home / ".local"));

    // The byte FF cannot occur in UTF-8. The second escape ends before the m, which is not a hex
    // digit.
    const fs::path odd_home = home / "h\xFF\xFEme";
    fs::create_directories(odd_home);
    // The variable needs a name: an unnamed object would restore HOME before the call below. The
    // launcher path is plain ASCII this time, so the home folder alone causes the skip.
    const test::ScopedEnv in_odd_home("HOME", odd_home.string());
    ASSERT_TRUE(create_desktop_entry("/home/u/.local/bin/vellora-vdk-client"));
    EXPECT_FALSE(fs::exists(odd_home / ".local"));
}

TEST(DesktopEntryText, ExecIsQuotedOnlyWhenThePathNeedsIt) {
    struct Case {
        const char* launcher;
        const char* exec_line;
    };
    // Two layers of escaping add up. Quoting turns a$b into a\$b, and the string escapes then
    // double the backslash, giving a\\$b in the file; a single backslash ends up as four. A
    // percent sign is doubled without needing quotes, while a semicolon needs quotes but no
    // backslash. A byte that is not UTF-8 becomes the replacement character EF BF BD.
    const Case cases[] = {
        {"/home/u/.local/bin/vellora-vdk-client", "Exec=/home/u/.local/bin/vellora-vdk-client"},
        {"/home/ann lee/bin/v", "Exec=\"/home/ann lee/bin/v\""},
        {"/home/a$b/v", "Exec=\"/home/a\\\\$b/v\""},
        {"/home/a\\b/v", "Exec=\"/home/a\\\\\\\\b/v\""},
        {"/home/a\"b/v", "Exec=\"/home/a\\\\\"b/v\""},
        {"/home/a`b/v", "Exec=\"/home/a\\\\`b/v\""},
        {"/home/50%/v", "Exec=/home/50%%/v"},
        {"/home/a;b/v", "Exec=\"/home/a;b/v\""},
        {"/home/a\nb/v", "Exec=\"/home/a\\nb/v\""},
        {"/home/a\xff/v", "Exec=/home/a\xEF\xBF\xBD/v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        const std::string text = desktop_entry_text(c.launcher, "/i.png");
        // The line breaks on both sides pin the complete line, so a correct beginning with
        // something extra after it does not pass.
        EXPECT_NE(text.find(std::string("\n") + c.exec_line + "\n"), std::string::npos) << text;
    }
}

TEST(DesktopEntryText, IconFollowsTheStringEscapes) {
    struct Case {
        const char* icon;
        const char* icon_line;
    };
    // Icon values get the string escapes but no quotes: a space inside the path stays as it is, a
    // leading one becomes \s, and a backslash is doubled once, not twice as in Exec.
    const Case cases[] = {
        {"/home/ann lee/i.png", "Icon=/home/ann lee/i.png"},
        {"/home/a\\b/i.png", "Icon=/home/a\\\\b/i.png"},
        {" rel/i.png", "Icon=\\srel/i.png"},
        {"/home/a\tb/i.png", "Icon=/home/a\\tb/i.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        const std::string text = desktop_entry_text("/l", c.icon);
        EXPECT_NE(text.find(std::string("\n") + c.icon_line + "\n"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vdk
