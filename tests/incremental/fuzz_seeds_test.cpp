// The seeds of the delta and tar.gz install fuzzers (fuzz/seeds-delta,
// fuzz/seeds-tar, written by fuzz/make_seeds.py) applied to the release the
// fuzzers' sandbox lays, each with the outcome it stands for: a seed that
// no longer installs, or no longer fails where it should, makes the fuzzer
// start from less than it claims. An input a fuzzer finds goes in the same
// folders and in these tables with its outcome.
#include <gtest/gtest.h>

#include <unistd.h>


#include "common/archive_format.hpp"
#include "incremental/delta_install.hpp"
#include "incremental/tree_listing.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_archive.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

struct SeedCase {
    std::string name;  // the seed's file name
    std::string error;  // empty: it installs
    friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }
};

fs::path seed(const std::string& folder, const std::string& name) {
    return fs::path(VDK_SOURCE_DIR) / "fuzz" / folder / name;
}

// The fuzzers' sandbox: the release in root/comp, with links that lead to
// `outside`.
class FuzzSeeds : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(outside());
        write_file(outside() / "victim", "must stay as it is\n");
        write_file(target() / "a.txt", "alpha\n");
        write_file(target() / "sub/b.bin", std::string(3000, 'b'));
        fs::permissions(target() / "a.txt", fs::perms(0644));
        fs::permissions(target() / "sub/b.bin", fs::perms(0644));
        fs::permissions(target() / "sub", fs::perms(0755));
        fs::create_symlink("../../outside", target() / "out");
        fs::create_symlink(outside(), target() / "abs");
        fs::create_symlink("..", target() / "sub/up");
        before_ = snapshot(target());
    }
    fs::path root() const { return dir_.path() / "root"; }
    fs::path target() const { return root() / "comp"; }
    fs::path outside() const { return dir_.path() / "outside"; }

    void expect_outcome(const std::expected<void, std::string>& result, const std::string& error) {
        if (error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
            EXPECT_EQ(snapshot(target()), before_);
        }
        EXPECT_EQ(names_in(outside()), std::vector<std::string>{"victim"});
        EXPECT_EQ(read_file(outside() / "victim"), "must stay as it is\n");
        EXPECT_EQ(names_in(root()), std::vector<std::string>{"comp"});
    }

    TempDir dir_;
    Tree before_;
};

// What the delta's delta.json names as its tree, as the fuzzer binds it.
std::string named_tree(const fs::path& delta) {
    auto archive = zip::Archive::open(delta);
    auto reader = archive->entry(0);
    std::string text(64 * 1024, '\0');
    auto got = reader->read(std::span(reinterpret_cast<unsigned char*>(text.data()), text.size()));
    text.resize(*got);
    const std::size_t at = text.find("\"tree\": \"") + 9;
    return text.substr(at, 64);
}

class DeltaSeeds : public FuzzSeeds, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(DeltaSeeds, ApplyWithTheirOutcome) {
    const fs::path delta = seed("seeds-delta", GetParam().name);
    auto installed = install_archive_by_delta(DeltaSourceFile{delta, named_tree(delta), {}}, target(), root(),
                                              ArchiveFormat::Zip);
    expect_outcome(installed ? std::expected<void, std::string>() : std::unexpected(installed.error()),
                   GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DeltaSeeds,
                         ::testing::Values(SeedCase{"add-reuse-link.delta", ""}, SeedCase{"patch.delta", ""},
                                           SeedCase{"through-a-link.delta",
                                                    "the new tree has no folder for \"out/evil\""}),
                         by_name);

class TarSeeds : public FuzzSeeds, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(TarSeeds, InstallWithTheirOutcome) {
    // The fuzzer gzips its input.
    const fs::path archive = dir_.path() / "seed.tar.gz";
    run_tool({"/bin/sh", "-c", "gzip -c < \"$0\" > \"$1\"", seed("seeds-tar", GetParam().name).string(),
              archive.string()});
    auto installed = install_archive(archive, target(), root());
    expect_outcome(installed ? std::expected<void, std::string>() : std::unexpected(installed.error()),
                   GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TarSeeds,
                         ::testing::Values(SeedCase{"plain.tar", ""}, SeedCase{"link-out.tar", "out/evil"}),
                         by_name);

}  // namespace
}  // namespace vdk::test
