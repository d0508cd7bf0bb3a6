/*
 * Saves, renders and loads the launcher's state file and compares both the exact text and the
 * state in memory. Loading reports no error: whatever cannot be used reads as a default
 * LocalState, so the tests compare with LocalState{}. Saving returns an error text that starts
 * with the step that failed. The file cases work in a fresh temporary folder, and sample_state
 * gives them a state with every field they compare filled in.
 */
#include "config/local_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs_mount.hpp"

namespace vdk {
namespace {

using test::read_file;
using test::TempDir;
using test::TmpfsMount;
using test::write_file;

// The second component's hash holds a quote and a backslash, so a round trip also exercises JSON
// escaping.
LocalState sample_state() {
    LocalState state;
    state.app_version = "1.4.0";
    state.launcher_version = "2026.0.8";
    state.components["app"] = {"1.4.0", std::string(64, 'a')};
    state.components["jre"] = {"17.0.9", "b\"q\\uote"};
    state.installed = true;
    state.install_path = "/home/u/.local/bin/vellora-vdk-client";
    return state;
}

TEST(LocalState, SavedTextHasTheExactLayoutAndLoadsBack) {
    TempDir dir;
    const auto path = dir / "nested" / "state.json";
    // The "nested" folder does not exist yet; saving has to create it.
    ASSERT_TRUE(save_local_state(sample_state(), path).has_value());
    // Compared byte for byte: two-space indents, a fixed key order and no newline after the last
    // brace.
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"appVersion\": \"1.4.0\",\n"
              "  \"launcherVersion\": \"2026.0.8\",\n"
              "  \"components\": {\n"
              "    \"app\": {\n"
              "      \"version\": \"1.4.0\",\n"
              "      \"sha256\": \"" + std::string(64, 'a') + "\"\n"
              "    },\n"
              "    \"jre\": {\n"
              "      \"version\": \"17.0.9\",\n"
              "      \"sha256\": \"b\\\"q\\\\uote\"\n"
              "    }\n"
              "  },\n"
              "  \"installed\": true,\n"
              "  \"installPath\": \"/home/u/.local/bin/vellora-vdk-client\"\n"
              "}");
    EXPECT_EQ(load_local_state(path), sample_state());
}

// An unset installed is written as null, not false, so the two stay apart in the file.
TEST(LocalState, DefaultStateIsWrittenWithNullsAndAnEmptyMap) {
    TempDir dir;
    ASSERT_TRUE(save_local_state(LocalState{}, dir / "state.json").has_value());
    EXPECT_EQ(read_file(dir / "state.json"),
              "{\n"
              "  \"appVersion\": null,\n"
              "  \"launcherVersion\": null,\n"
              "  \"components\": {},\n"
              "  \"installed\": null,\n"
              "  \"installPath\": null\n"
              "}");
}

TEST(LocalState, AcceptableFilesAndWhatTheyMeanInMemory) {
    TempDir dir;
    const auto path = dir / "state.json";

    write_file(path, " \r\n\t{\"components\": {}}\n ");
    EXPECT_EQ(load_local_state(path), LocalState{});

    // The loader is lenient on three points here: unknown keys of any type, even repeated, an
    // extra member inside a component, and null for an optional field.
    write_file(path, R"({"components":{"a":{"version":"1","sha256":"x","extra":1},"a":{"version":"2","sha256":"y"}},
                        "installed":false,"unknown":[1,2,{"k":"v"}],"unknown":null,"installPath":null})");
    LocalState expected;
    expected.components["a"] = {"2", "y"};  // a repeated component id: the later member wins
    expected.installed = false;
    EXPECT_EQ(load_local_state(path), expected);
}

// One fault spoils the whole file; nothing is salvaged from the parts that were fine.
TEST(LocalState, EveryDamagedFileReadsAsTheDefaultState) {
    TempDir dir;
    const auto path = dir / "state.json";
    const std::string valid = R"({"appVersion":"1","components":{"a":{"version":"1","sha256":"x"}}})";
    write_file(path, valid);
    // Proves the base text loads, so the rows built from it fail because of what was added or cut.
    ASSERT_EQ(load_local_state(path).app_version, "1");

    // "{}" is here because components is required. The substr row cuts the last three characters,
    // which are the three closing braces. Known keys may not repeat, unlike component ids and
    // unknown keys.
    const std::string damaged[] = {
        "",
        "{}",
        "[]",
        "null",
        "\xEF\xBB\xBF" + valid,
        valid + " x",
        valid + "{}",
        valid.substr(0, valid.size() - 3),
        R"({"components":{},"components":{}})",
        R"({"appVersion":"1","appVersion":"1","components":{}})",
        R"({"components":{"a":{"version":"1"}}})",
        R"({"components":{"a":{"version":"1","sha256":"x","sha256":"x"}}})",
        R"({"components":{"a":{"version":1,"sha256":"x"}}})",
        R"({"components":{"a":[]}})",
        // A repeated id whose earlier value has the wrong type spoils the file
        // even though the later member alone would be valid.
        R"({"components":{"app":5,"app":{"version":"1","sha256":"x"}}})",
        R"({"components":{"app":null,"app":{"version":"1","sha256":"x"}}})",
        R"({"components":{"app":{"version":2,"sha256":"x"},"app":{"version":"1","sha256":"x"}}})",
        R"({"components":[]})",
        R"({"components":{},"installed":"true"})",
        R"({"components":{},"installed":1})",
        R"({"components":{},"installPath":5})",
        R"({"components":{},"launcherVersion":true})",
        "{\"components\":{},\"appVersion\":\"\xff\"}",
    };
    for (const auto& text : damaged) {
        write_file(path, text);
        EXPECT_EQ(load_local_state(path), LocalState{}) << text;
    }
    EXPECT_EQ(load_local_state(dir / "missing.json"), LocalState{});
    EXPECT_EQ(load_local_state(dir.path()), LocalState{}) << "a folder is not a state file";
}

// The sample state followed by whitespace (which the parser accepts) up to `size` bytes.
std::string padded_state(std::size_t size) {
    // Dereferenced unchecked, so the sample state must render.
    std::string text = *render_local_state(sample_state());
    // resize would cut the JSON if size were smaller than the rendered text.
    text.resize(size, ' ');
    return text;
}

// Only a regular file is read: a FIFO would hang the start, a device such as
// /dev/zero would fill the memory. Each loads as the default state at once,
// and the next save puts a real file in its place.
TEST(LocalState, AnythingButARegularFileOfAtMost16MiBReadsAsTheDefaultState) {
    TempDir dir;
    const LocalState saved = sample_state();
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ inside a lambda needs that. A failed assert leaves only
        // the lambda, and the loop body still goes on.
        std::function<void(const std::filesystem::path&)> make;
    };
    // The last row is one byte past the limit, 16777217 bytes, and is valid JSON, so size alone
    // must turn it away.
    const Case cases[] = {
        {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"link to /dev/null", [](const auto& path) { std::filesystem::create_symlink("/dev/null", path); }},
        {"over 16 MiB", [](const auto& path) { write_file(path, padded_state(16 * 1024 * 1024 + 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so what one leaves behind cannot affect the next.
        const auto path = dir / c.name / "state.json";
        std::filesystem::create_directories(path.parent_path());
        c.make(path);
        EXPECT_EQ(load_local_state(path), LocalState{});
        ASSERT_TRUE(save_local_state(saved, path).has_value());
        // symlink_status looks at the name itself. A save that wrote through the link would leave
        // the link in place and fail here.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(load_local_state(path), saved);
    }

    // Exactly 16777216 bytes still loads, which pins the limit as inclusive.
    const auto path = dir / "state.json";
    write_file(path, padded_state(16 * 1024 * 1024));
    EXPECT_EQ(load_local_state(path), saved);
}

TEST(LocalState, SaveFailuresNameTheirStepAndLeaveNoTemporaryFiles) {
    TempDir dir;
    // A regular file where the parent folder should be makes creating that folder fail.
    write_file(dir / "blocker", "a file where a folder must be");
    auto no_dir = save_local_state(LocalState{}, dir / "blocker" / "state.json");
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_TRUE(no_dir.error().starts_with("Cannot create state dir: ")) << no_dir.error();

    // Here the parent exists but a folder holds the file's own name, so the failure comes in the
    // write step and carries the other prefix.
    std::filesystem::create_directories(dir / "state.json");
    auto folder_in_the_way = save_local_state(LocalState{}, dir / "state.json");
    ASSERT_FALSE(folder_in_the_way.has_value());
    EXPECT_TRUE(folder_in_the_way.error().starts_with("Write error: ")) << folder_in_the_way.error();

    // The folder was the target of a failed save; a leftover temporary file would appear as a
    // third name.
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"blocker", "state.json"}));
}

TEST(LocalState, AFullDiskKeepsThePreviousStateIntact) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder it is mounted in still
    // exists.
    const TmpfsMount disk(dir / "disk", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const auto& mount_point = disk.path();

    const auto path = mount_point / "state.json";
    ASSERT_TRUE(save_local_state(sample_state(), path).has_value());
    const std::string before = read_file(path);
    // 60 KiB of the 64 are taken, which leaves at most 4096 bytes, less what state.json already
    // uses.
    write_file(mount_point / "filler", std::string(60 * 1024, 'x'));

    LocalState huge = sample_state();
    // 200 hashes of 64 characters are 12800 bytes before any keys or quotes, more than the space
    // left.
    for (int i = 0; i < 200; ++i) huge.components[std::string("c").append(std::to_string(i))] = {"1", std::string(64, 'f')};
    auto saved = save_local_state(huge, path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("Write error: ")) << saved.error();
    // Holds only if the new text never goes straight into state.json: truncating it first would
    // lose the old state once the disk is full.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(load_local_state(path), sample_state());
}

}  // namespace
}  // namespace vdk
