// A download kept in temp is taken for the one a manifest names only when it
// is that very file: a regular file of the size, with the digest.
#include "flow/kept_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "common/sha256.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// 70000 bytes of one letter. The expected size and digest are both taken from this string, so
// changing it moves every case along with it.
const std::string CONTENT(70000, 'k');

// make gets the path to be checked and the folder around it, since the link case needs a second
// file there. It may also leave nothing at all.
struct KeptCase {
    std::string name;
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    bool used = false;
    friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};

class KeptDownload : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptDownload, IsUsedOnlyWhenItIsTheWholeVerifiedFile) {
    TempDir dir;
    const fs::path file = dir.path() / "backend.jar";
    GetParam().make(file, dir.path());
    Sha256 digest;
    digest.update(CONTENT.data(), CONTENT.size());

    // The size and digest asked for are those of CONTENT in each case; only what make left at the
    // path differs.
    EXPECT_EQ(holds_verified_download(file, CONTENT.size(), digest.finish_hex()), GetParam().used);
}

// a_part is 69999 bytes, so the size gives it away. The case with other bytes keeps all 70000, so
// only the digest can.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptDownload,
    ::testing::Values(
        KeptCase{"the_whole_file", [](const fs::path& f, const fs::path&) { write_file(f, CONTENT); }, true},
        KeptCase{"none", [](const fs::path&, const fs::path&) {}, false},
        KeptCase{"a_part", [](const fs::path& f, const fs::path&) { write_file(f, CONTENT.substr(1)); }, false},
        KeptCase{"the_size_with_other_bytes",
                 [](const fs::path& f, const fs::path&) { write_file(f, std::string(CONTENT.size(), 'x')); }, false},
        KeptCase{"a_link_to_the_whole_file",
                 [](const fs::path& f, const fs::path& folder) {
                     // What the link leads to has the right size and digest, so this case fails
                     // only if the link itself is refused.
                     write_file(folder / "elsewhere", CONTENT);
                     fs::create_symlink(folder / "elsewhere", f);
                 },
                 false},
        KeptCase{"a_fifo", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                 false}),
    by_name);

}  // namespace
}  // namespace vdk::test
