// Paths past what the kernel takes whole (4 KiB) install: GNU tar and
// bsdtar extract such an archive, and the launcher works relative to open
// folders throughout, its flush included. The entry's path alone is 4,040
// bytes; below an install root that itself is long, the whole path passes
// 4 KiB.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/unique_fd.hpp"
#include "installer/install.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Sixteen folders of 250 bytes and a file name of 24: 4,040 bytes.
fs::path long_relative_path() {
    fs::path path;
    for (int i = 0; i < 16; ++i) path /= std::string(249, static_cast<char>('a' + i)) + "_";
    return path / std::string(24, 'f');
}

// The file's content, read by opening one step at a time below `top`.
std::string read_below(const fs::path& top, const fs::path& relative) {
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : relative.parent_path()) {
        UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next) return "missing folder " + part.native().substr(0, 3);
        folder = std::move(next);
    }
    const UniqueFd file(::openat(folder.get(), relative.filename().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return "missing file";
    std::string content(64, '\0');
    const ssize_t got = ::read(file.get(), content.data(), content.size());
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
}

class LongPath : public ::testing::TestWithParam<std::string> {};

TEST_P(LongPath, OfMoreThan4KiBBelowALongRootInstalls) {
    test::TempDir temp;
    const fs::path relative = long_relative_path();
    ASSERT_EQ(relative.native().size(), 4040u);
    const fs::path source = temp / "s";
    test::write_file(source / relative, "deep down\n");
    const fs::path archive = temp / ("app." + GetParam());
    if (GetParam() == "zip") {
        test::run_tool({"/usr/bin/zip", "-q", "-r", archive.string(), "."}, source);
    } else {
        test::run_tool({"/usr/bin/tar", "-czf", archive.string(), "-C", source.string(), "."});
    }
    const fs::path root = temp / std::string(200, 'h') / ".vellora-vdk-client";
    fs::create_directories(root);
    ASSERT_GT((root / "app" / relative).native().size(), 4096u);

    const auto installed = install_archive(archive, root / "app", root);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_below(root / "app", relative), "deep down\n");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(root)) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"app"});
}

INSTANTIATE_TEST_SUITE_P(Formats, LongPath, ::testing::Values("zip", "tar.gz"), test::by_value);

}  // namespace
}  // namespace vdk
