// Building a component's new release from the installed one and a delta file
// made by real tools (zstd's --patch-from for patches, zstd for new files),
// and every way a delta is refused with the installed release left as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>

#include "common/process_umask.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/delta_install.hpp"
#include "incremental/tree_listing.hpp"
#include "incremental/zstd_patch.hpp"
#include "installer/fixtures.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/in_child.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// The standard fixes mt19937's sequence, so equal seed and size give equal bytes; that is how
// noise(1, 200000) can be written in several places and still be the same file. Such bytes hardly
// compress, so a small patch has to draw on its base.
std::string noise(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Flips bits in the 16 bytes from 5000 to 5015. The mask is not zero, so each of them changes
// while the size stays the same. The input must hold at least 5016 bytes.
std::string edited(std::string bytes) {
    for (std::size_t i = 5000; i < 5016; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
    return bytes;
}

// The mode is set after the write, by a call the process umask does not touch, so the file ends up
// with exactly the mode given.
void write_with_mode(const fs::path& file, const std::string& content, unsigned mode) {
    write_file(file, content);
    fs::permissions(file, static_cast<fs::perms>(mode));
}

// A patch input over bytes in memory.
PatchInput input_of(const std::vector<unsigned char>& bytes) {
    // The position lives inside the closure and moves with each call; once the bytes are used up,
    // a call returns 0. The vector is held by reference and must outlive the input.
    return [&bytes, at = std::size_t{0}](std::span<unsigned char> out) mutable -> std::expected<std::size_t, std::string> {
        const std::size_t count = std::min(out.size(), bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, out.begin());
        at += count;
        return count;
    };
}

// A Zstandard frame of `size` zero bytes in run-length blocks of 128 KiB,
// with a window of 128 KiB, its content size in the header or not.
std::string rle_frame(std::uint64_t size, bool with_size) {
    std::string frame = {'\x28', '\xb5', '\x2f', '\xfd'};
    frame += static_cast<char>(with_size ? 0x80 : 0x00);  // 8-byte content size, or none
    frame += static_cast<char>(0x38);                       // window 2^17
    // The size goes lowest byte first, as the format wants; without a size the loop does not run
    // and the blocks follow at once.
    for (int i = 0; with_size && i < 8; ++i) frame += static_cast<char>((size >> (8 * i)) & 0xff);
    constexpr std::uint64_t BLOCK = 128 * 1024;
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t count = std::min(left, BLOCK);
        left -= count;
        // Bit 0 marks the last block, bits 1 and 2 hold the type (1 is run-length), and the count
        // sits above them. A full block of 131072 gives 0x100002, and 0x100003 if it is the last.
        // Three header bytes and the repeated byte make 4 bytes a block.
        const std::uint32_t header = static_cast<std::uint32_t>(count << 3) | (1u << 1) | (left == 0 ? 1u : 0u);
        frame += static_cast<char>(header & 0xff);
        frame += static_cast<char>((header >> 8) & 0xff);
        frame += static_cast<char>((header >> 16) & 0xff);
        frame += '\0';
    }
    return frame;
}

// What reading a delta may take: a few MiB; AddressSanitizer's own records
// of every allocation add some.
#ifdef __SANITIZE_ADDRESS__
constexpr int MEMORY_BOUND_MIB = 64;
#else
constexpr int MEMORY_BOUND_MIB = 8;
#endif

// The kernel reports the highest resident size so far, in KiB on Linux. It does not fall when
// memory is freed, so the difference of two readings is the growth beyond the earlier peak.
long peak_rss_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Holds an installed release 1 at root/comp, the hand-made release 2 in `expected`, and the
// delta's ingredients in `work`. A test writes a delta, hands it over through source() and
// compares trees. The members are public because the refusal cases' lambdas work on the fixture
// from outside. description() and source() both digest `release_` when called, so a change to it
// has to come first.
class DeltaInstall : public ::testing::Test {
public:
    fs::path root() const { return dir_.path() / "root"; }
    fs::path target() const { return root() / "comp"; }
    fs::path work() const { return dir_.path() / "work"; }
    fs::path expected() const { return dir_.path() / "expected"; }

    // The installed release 1 and, by hand, the release 2 a full install gives.
    void SetUp() override {
        umask_ = process_umask();
        fs::create_directories(work());
        // Each file meets another fate in release 2: same.txt stays, big.bin is patched, old.txt
        // goes, sub/moved.txt becomes to.txt, and remoded.sh keeps its content under a new mode.
        // The folder sub remains, emptied.
        write_with_mode(target() / "same.txt", "unchanged\n", 0644);
        write_with_mode(target() / "big.bin", noise(1, 200000), 0644);
        write_with_mode(target() / "old.txt", "goes away\n", 0644);
        write_with_mode(target() / "sub/moved.txt", "moves\n", 0644);
        write_with_mode(target() / "remoded.sh", "echo hi\n", 0644);

        fs::create_directories(expected());
        // Modes on disk go through masked(), as an install would leave them, whereas listing()
        // puts back the modes the archive records.
        write_with_mode(expected() / "same.txt", "unchanged\n", masked(0644));
        write_with_mode(expected() / "big.bin", edited(noise(1, 200000)), masked(0644));
        fs::create_directories(expected() / "sub");
        fs::permissions(expected() / "sub", static_cast<fs::perms>(masked(0755)));
        write_with_mode(expected() / "to.txt", "moves\n", masked(0640));
        write_with_mode(expected() / "remoded.sh", "echo hi\n", masked(0755));
        fs::create_directories(expected() / "new");
        write_with_mode(expected() / "new/added.bin", noise(2, 5000), masked(0600));
        fs::permissions(expected() / "new", static_cast<fs::perms>(masked(0750)));
        fs::create_symlink("same.txt", expected() / "link");

        write_file(work() / "new.bin", edited(noise(1, 200000)));
        write_file(work() / "added.bin", noise(2, 5000));
        // The patch is made against big.bin as it stands now, so this has to follow the writes
        // above. A test that replaces big.bin later has a patch for another base.
        run_tool({"/usr/bin/zstd", "-q", "-19", "--long=27", "--patch-from=" + (target() / "big.bin").string(),
                  (work() / "new.bin").string(), "-o", (work() / "big.patch").string()});
        // Comes last because listing() reads the finished `expected` tree.
        release_ = listing();
    }

    // Returns a reference into `release_`, so a change made through it changes the listing the
    // delta is bound to. Adding or erasing items can invalidate it. An unknown name throws, so a
    // misspelt one cannot pass unnoticed.
    TreeItem& listed(const std::string& name) {
        for (TreeItem& item : release_) {
            if (item.name == name) return item;
        }
        throw std::runtime_error("not listed: " + name);
    }

    // Release 2's listing, with the modes its archive records.
    std::vector<TreeItem> listing() const {
        // A link's mode is 0, the form the listing writes as 0000. An entry in `expected` that
        // this map lacks makes at() throw, so the two have to be extended together.
        const std::map<std::string, mode_t> recorded = {
            {"big.bin", 0644}, {"link", 0},  {"new", 0750},   {"new/added.bin", 0600}, {"remoded.sh", 0755},
            {"same.txt", 0644}, {"sub", 0755}, {"to.txt", 0640}};
        std::vector<TreeItem> items = *read_tree(expected());
        for (TreeItem& item : items) item.mode = recorded.at(item.name);
        return items;
    }

    // The steps from release 1 to release 2. What stays as it is, here same.txt and the folder
    // sub, is not mentioned. The digest is taken from `release_`, so a test that alters the
    // listing beforehand gets a delta that agrees with it.
    DeltaDescription description() const {
        DeltaDescription d;
        d.tree = tree_digest(release_);
        // sub/moved.txt is removed and also reused for to.txt below: reuse names a path in the
        // installed release, not in the new tree.
        d.remove = {"old.txt", "sub/moved.txt"};
        using Way = DeltaSource::Way;
        // The refusal cases pick entries by position, files[0] for big.bin and files[4] for
        // remoded.sh, so a reordering here would make them alter other entries.
        d.files = {
            {"big.bin", TreeKind::File, 0644, {}, DeltaSource{Way::Patch, "big.bin", "patch/1"}},
            {"link", TreeKind::Link, std::nullopt, "same.txt", std::nullopt},
            {"new", TreeKind::Folder, 0750, {}, std::nullopt},
            {"new/added.bin", TreeKind::File, 0600, {}, DeltaSource{Way::Add, {}, "add/2"}},
            {"remoded.sh", TreeKind::File, 0755, {}, DeltaSource{Way::Reuse, "remoded.sh", {}}},
            {"to.txt", TreeKind::File, 0640, {}, DeltaSource{Way::Reuse, "sub/moved.txt", {}}},
        };
        return d;
    }

    // The delta file, with delta.json first unless the entries say
    // otherwise, and the listing second.
    fs::path write_delta(const std::string& text, std::vector<std::string> entries = {},
                         const std::optional<std::vector<TreeItem>>& items = std::nullopt) {
        // Both texts are written even when the caller passes its own entries, since those name
        // these paths before the files exist. An entry reads "name=method:path", and the order
        // given is the order passed on to the script.
        write_file(work() / "delta.json", text);
        // `items` replaces only the text of tree.list; the digest that source() binds still comes
        // from `release_`. That is how a test makes the two disagree.
        write_file(work() / "tree.list", tree_listing_text(items ? *items : release_));
        if (entries.empty()) {
            entries = {"delta.json=stored:" + (work() / "delta.json").string(),
                       "tree.list=zstd:" + (work() / "tree.list").string(),
                       "patch/1=stored:" + (work() / "big.patch").string(),
                       "add/2=zstd:" + (work() / "added.bin").string()};
        }
        const fs::path delta = work() / "app.zip.delta";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (fs::path(VDK_SOURCE_DIR) / "tests/incremental/write_delta.py").string(),
                                         delta.string()};
        argv.insert(argv.end(), entries.begin(), entries.end());
        run_tool(argv);
        return delta;
    }

    // The delta as an update hands it over, bound to release 2's listing.
    DeltaSourceFile source(const fs::path& delta, RoomCheck room = {}) const {
        // The digest is computed apart from the delta's own text, so a delta that names another
        // tree is at odds with it.
        return DeltaSourceFile{delta, tree_digest(release_), std::move(room)};
    }

    // Lists the component's own folder too, so a result of just "comp" means that no half-built or
    // replaced tree was left next to it.
    std::vector<std::string> beside_target() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir_;
    mode_t umask_ = 022;
    std::vector<TreeItem> release_;  // the listing the manifest binds; listing() unless a test changes it
};

// Uses all the ways at once: a patch, an added file, a reuse under another name and one under
// another mode, a new folder, a link and two removals.
TEST_F(DeltaInstall, BuildsWhatAFullInstallGivesWithoutTouchingAnInstalledFile) {
    const fs::path delta = write_delta(delta_description_text(description()));
    // Another name for an installed file shows what happens to it.
    fs::create_hard_link(target() / "remoded.sh", dir_.path() / "remoded.keep");
    struct stat same_before {};
    // The inode number is kept for comparison after the swap: a hard link shares it, while a copy
    // would get its own.
    ASSERT_EQ(::stat((target() / "same.txt").c_str(), &same_before), 0);

    auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->reused, 3u);  // same.txt, remoded.sh, to.txt
    EXPECT_EQ(installed->patched, 1u);
    EXPECT_EQ(installed->added, 1u);
    // Compares the whole tree, so the removed old.txt and sub/moved.txt would show up here if they
    // had been carried over.
    EXPECT_EQ(snapshot(target()), snapshot(expected()));
    struct stat same_after {};
    ASSERT_EQ(::stat((target() / "same.txt").c_str(), &same_after), 0);
    EXPECT_EQ(same_after.st_ino, same_before.st_ino) << "an unchanged file is linked";
    EXPECT_EQ(fs::status(dir_.path() / "remoded.keep").permissions(), static_cast<fs::perms>(0644))
        << "a re-moded file is copied, never changed in place";
    EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
}

// A file that has another name is copied, not linked: what the other name
// leads to is nobody's to vouch for, as on the differential way.
TEST_F(DeltaInstall, AnUnchangedFileWithAnotherNameIsCopied) {
    const fs::path delta = write_delta(delta_description_text(description()));
    // The second name lies outside the component and raises the file's link count to two, the one
    // thing that sets this case apart from the test above.
    fs::create_hard_link(target() / "same.txt", dir_.path() / "same.keep");
    struct stat before {};
    ASSERT_EQ(::stat((target() / "same.txt").c_str(), &before), 0);

    auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(snapshot(target()), snapshot(expected()));
    struct stat after {};
    ASSERT_EQ(::stat((target() / "same.txt").c_str(), &after), 0);
    // same.keep still holds the old inode, so its number cannot have been given out again: a
    // different number here does mean another file.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(dir_.path() / "same.keep"), "unchanged\n");
}

TEST_F(DeltaInstall, AFileComponentIsATreeOfOneFile) {
    const fs::path jar = root() / "java/backend.jar";
    // The same bytes as big.bin, so the new.bin that SetUp wrote can serve as the patch's result
    // here too.
    write_with_mode(jar, noise(1, 200000), 0644);
    run_tool({"/usr/bin/zstd", "-q", "-19", "--long=27", "--patch-from=" + jar.string(),
              (work() / "new.bin").string(), "-o", (work() / "jar.patch").string(), "-f"});
    // The tree's only entry is the bare file name; the folder "java" belongs to the destination
    // and is not part of the listing.
    write_file(dir_.path() / "one/backend.jar", edited(noise(1, 200000)));
    std::vector<TreeItem> one = *read_tree(dir_.path() / "one");
    one.front().mode = 0;  // the file keeps the mode its download gets
    DeltaDescription d;
    d.tree = tree_digest(one);
    // No mode is given, in step with the 0 in the listing. The patch's base is named within the
    // one-file tree, not by its path under the root.
    d.files = {{"backend.jar", TreeKind::File, std::nullopt, {}, DeltaSource{DeltaSource::Way::Patch, "backend.jar", "p"}}};
    // `one` has to be passed as the listing, or tree.list would describe the fixture's release 2
    // and not match the digest in `d`.
    const fs::path delta = write_delta(delta_description_text(d),
                                       {"delta.json=stored:" + (work() / "delta.json").string(),
                                        "tree.list=stored:" + (work() / "tree.list").string(),
                                        "p=stored:" + (work() / "jar.patch").string()},
                                       one);

    // Built by hand and not through source(), which would bind the digest of `release_`. The last
    // argument is the folder where the one-file tree is put together.
    auto installed = install_file_by_delta(DeltaSourceFile{delta, d.tree, {}}, jar, root(), root() / "temp/backend.delta-tree");

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->patched, 1u);
    EXPECT_EQ(read_file(jar), edited(noise(1, 200000)));
    // The jar was installed with 0644, but the expected mode starts from 0666, that of a newly
    // created file: the old file's mode is not what decides.
    EXPECT_EQ(fs::status(jar).permissions(), static_cast<fs::perms>(masked(0666)));
    EXPECT_FALSE(fs::exists(root() / "temp/backend.delta-tree"));
}

// The seam reaches this way too: a flush or a swap that fails leaves the
// installed release as it was and nothing beside it.
TEST_F(DeltaInstall, AFailedFlushOrSwapLeavesTheInstalledReleaseAsItWas) {
    // Both rounds share one installed release. The second can start from it only because the first
    // left it unchanged, so a failure in round one may show again in round two.
    for (const test::Fault fault : {test::Fault{test::Call::Fdatasync, EIO, 0}, test::Fault{test::Call::Renameat2, EIO}}) {
        const fs::path delta = write_delta(delta_description_text(description()));
        const Tree before = snapshot(target());
        const test::FaultyCalls calls({fault});

        auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz, calls);

        ASSERT_FALSE(installed.has_value());
        // Makes sure the fault was reached; a refusal for some other reason would otherwise look
        // the same.
        EXPECT_GE(calls.injected(), 1);
        EXPECT_EQ(snapshot(target()), before);
        EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
    }
}

// A delta that must be refused and the reason it must be refused for. The text is looked for
// anywhere in the message, so a prefix added by the installer does no harm.
struct RefusalCase {
    std::string name;
    std::function<fs::path(DeltaInstall&)> make;  // the delta, after any change to the installed release
    std::string error;                            // the start of the message's reason
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter through WithParamInterface because DeltaInstall is already a Test;
// TestWithParam would bring in a second Test base.
class DeltaRefusal : public DeltaInstall, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DeltaRefusal, LeavesTheInstalledReleaseAsItWas) {
    const fs::path delta = GetParam().make(*this);
    // Taken after `make`, which may itself alter the installed release: what has to survive is the
    // state the case set up, local changes included.
    const Tree before = snapshot(target());

    auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);

    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find(GetParam().error), std::string::npos) << installed.error();
    EXPECT_EQ(snapshot(target()), before);
    EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
}

// The delta's own text with one change, for a release whose listing has
// another (the delta then agrees with that release).
std::function<fs::path(DeltaInstall&)> with_description(
    std::function<void(DeltaDescription&)> change,
    std::function<void(DeltaInstall&)> change_release = [](DeltaInstall&) {}) {
    // The release is changed first because description() digests it; `change` then works on a
    // delta that agrees with that release, apart from the one thing it alters. Both functions are
    // captured by value, as the returned one outlives this call.
    return [change, change_release](DeltaInstall& t) {
        change_release(t);
        DeltaDescription d = t.description();
        change(d);
        return t.write_delta(delta_description_text(d));
    };
}

// The expected texts matter as much as the refusals: each pins down which check spoke, so a case
// that fails early for another reason does not count as passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaRefusal,
    ::testing::Values(
        RefusalCase{"a_base_changed_locally",
                    [](DeltaInstall& t) {
                        auto& self = t;
                        const fs::path delta = self.write_delta(delta_description_text(self.description()));
                        // The replacement has the same 200000 bytes in length, so the size cannot
                        // give it away, only the content.
                        write_file(self.target() / "big.bin", noise(3, 200000));
                        return delta;
                    },
                    // zstd's own patches carry a checksum of their result.
                    "Cannot patch \"big.bin\": the patch does not decode"},
        RefusalCase{"an_unchanged_file_changed_locally",
                    [](DeltaInstall& t) {
                        auto& self = t;
                        // The delta does not mention same.txt, so no step reads it as a source;
                        // the change comes out when the new tree is compared with the listing.
                        write_file(self.target() / "same.txt", "changed here\n");
                        return self.write_delta(delta_description_text(self.description()));
                    },
                    "the new tree differs from the release's listing: \"same.txt\" has other content"},
        RefusalCase{"an_unlisted_file_left_locally",
                    [](DeltaInstall& t) {
                        // Neither the remove list nor the files name mine.txt. It would be carried
                        // over like an unchanged file, and the comparison with the listing is what
                        // stops it.
                        write_file(t.target() / "mine.txt", "put here by hand\n");
                        return t.write_delta(delta_description_text(t.description()));
                    },
                    "the new tree differs from the release's listing: \"mine.txt\" is not listed"},
        RefusalCase{"a_corrupted_patch",
                    [](DeltaInstall& t) {
                        auto& self = t;
                        std::string patch = read_file(self.work() / "big.patch");
                        // One bit in the middle is flipped, so the patch keeps its length and its
                        // first bytes.
                        patch[patch.size() / 2] ^= 0x01;
                        write_file(self.work() / "big.patch", patch);
                        return self.write_delta(delta_description_text(self.description()));
                    },
                    "Cannot patch \"big.bin\": the patch does not decode"},
        RefusalCase{"a_tree_digest_not_the_releases",
                    with_description([](DeltaDescription& d) { d.tree = std::string(64, 'a'); }),
                    "the delta builds another tree than the release's"},
        RefusalCase{"a_listing_and_digest_of_another_tree",
                    [](DeltaInstall& t) {
                        // delta.json and tree.list agree with each other here, both describing a
                        // tree whose last entry, to.txt, has another digest. Only the digest
                        // handed over with the update contradicts them.
                        std::vector<TreeItem> other = t.release_;
                        other.back().content = std::string(64, 'b');
                        DeltaDescription d = t.description();
                        d.tree = tree_digest(other);
                        return t.write_delta(delta_description_text(d), {}, other);
                    },
                    "the delta builds another tree than the release's"},
        RefusalCase{"a_listing_not_the_one_its_digest_names",
                    [](DeltaInstall& t) {
                        // The reverse of the case above: delta.json names the right digest, but
                        // tree.list gives to.txt the mode 0600 in place of 0640, so its text no
                        // longer matches that digest.
                        std::vector<TreeItem> other = t.release_;
                        other.back().mode = 0600;
                        return t.write_delta(delta_description_text(t.description()), {}, other);
                    },
                    "tree.list is not the listing delta.json names"},
        RefusalCase{"a_listing_without_a_listed_file",
                    with_description([](DeltaDescription&) {},
                                     [](DeltaInstall& t) { std::erase_if(t.release_, [](const TreeItem& i) {
                                         // The entry goes before the digest is taken, so digest
                                         // and listing agree; what remains is a file that
                                         // delta.json builds and the listing lacks.
                                         return i.name == "to.txt"; }); }),
                    "tree.list does not list \"to.txt\" as delta.json does"},
        RefusalCase{"a_file_with_another_mode_than_listed",
                    with_description([](DeltaDescription& d) { d.files[4].mode = 0700; }),
                    "the new tree differs from the release's listing: \"remoded.sh\" has another mode"},
        RefusalCase{"a_patch_making_more_than_its_file",
                    with_description([](DeltaDescription&) {}, [](DeltaInstall& t) { t.listed("big.bin").size = 1000; }),
                    "Cannot patch \"big.bin\": the patch makes 200000 bytes where the listing gives the file 1000"},
        RefusalCase{"an_added_file_of_another_size",
                    with_description([](DeltaDescription&) {},
                                     [](DeltaInstall& t) { t.listed("new/added.bin").size = 4999; }),
                    "entry \"add/2\" holds 5000 bytes where the listing gives \"new/added.bin\" 4999"},
        RefusalCase{"no_listing",
                    [](DeltaInstall& t) {
                        // write_delta still writes tree.list into `work`, but these entries leave
                        // it out of the delta.
                        return t.write_delta(delta_description_text(t.description()),
                                             {"delta.json=stored:" + (t.work() / "delta.json").string(),
                                              "patch/1=stored:" + (t.work() / "big.patch").string(),
                                              "add/2=zstd:" + (t.work() / "added.bin").string()});
                    },
                    "the delta lacks its tree.list"},
        RefusalCase{"a_file_below_a_link",
                    with_description(
                        [](DeltaDescription& d) {
                            // In release 2 "link" is a symbolic link to same.txt, so a file below
                            // it has no real folder to go into. Its source does exist, which
                            // leaves the place as the only fault to find.
                            d.files.push_back({"link/x", TreeKind::File, std::nullopt, {},
                                               DeltaSource{DeltaSource::Way::Reuse, "same.txt", {}}});
                        },
                        [](DeltaInstall& t) {
                            // The listing gets the same entry, so it does not contradict the
                            // delta. The item is copied, not referenced, because the push_back may
                            // move the vector's contents.
                            TreeItem x = t.listed("same.txt");
                            x.name = "link/x";
                            t.release_.push_back(x);
                            // A listing has to be sorted by name to be accepted. The appended
                            // "link/x" belongs between "link" and "new"; left at the end, it would
                            // be refused for its order.
                            std::ranges::sort(t.release_, {}, &TreeItem::name);
                        }),
                    "the new tree has no folder for \"link/x\""},
        RefusalCase{"a_missing_entry",
                    with_description([](DeltaDescription& d) { d.files[0].from->entry = "patch/9"; }),
                    "the delta lacks entry \"patch/9\""},
        RefusalCase{"a_missing_base",
                    with_description([](DeltaDescription& d) { d.files[0].from->old_path = "nowhere.bin"; }),
                    "the installed release has no file \"nowhere.bin\""},
        RefusalCase{"no_description_first",
                    [](DeltaInstall& t) {
                        // The text "{}" goes only into the work folder. The delta holds nothing
                        // but the patch entry, so its first entry is not delta.json.
                        auto& self = t;
                        return self.write_delta("{}", {"patch/1=stored:" + (self.work() / "big.patch").string()});
                    },
                    "the delta does not start with delta.json"}),
    by_name);

TEST(ZstdPatch, RefusesAWindowAbove2GiBBeforeDecoding) {
    // A frame header: a window of 2^31 + 2^28 bytes, a two-byte content
    // size, then an empty last raw block.
    const std::vector<unsigned char> frame = {0x28, 0xb5, 0x2f, 0xfd, 0x40, 0xa9, 0x00, 0x00, 0x01, 0x00, 0x00};
    auto applied = apply_zstd_patch(input_of(frame), -1, -1, 256);
    ASSERT_FALSE(applied.has_value());
    // The figure is 2147483648 + 268435456 = 2415919104, which lies above the limit of 2147483648.
    // The message shows that the window was read from the header alone.
    EXPECT_EQ(applied.error(), "the patch asks for a window of 2415919104 bytes, more than 2 GiB");
}

TEST_F(DeltaInstall, APatchOf300MBForASmallFileIsRefusedBeforeItWrites) {
    // Some 10 KB of run-length blocks that claim 300 MB of output.
    write_file(work() / "big.patch", rle_frame(300'000'000, true));
    // 300000000 bytes take 2289 blocks of at most 131072. At 4 bytes each, plus 14 bytes of frame
    // header, that makes 9170.
    ASSERT_LT(fs::file_size(work() / "big.patch"), 12'000u);
    // Packed after big.patch was overwritten, so the delta carries the inflated patch while the
    // listing still gives big.bin 200000 bytes.
    const fs::path delta = write_delta(delta_description_text(description()));
    const auto free_before = fs::space(root()).available;

    auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);

    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find("Cannot patch \"big.bin\": the patch makes 300000000 bytes where the listing "
                                     "gives the file 200000"),
              std::string::npos)
        << installed.error();
    // The margin of 100 MB lets other programs write to the same file system meanwhile; 300 MB of
    // output left behind would exceed it.
    EXPECT_GT(fs::space(root()).available + 100'000'000, free_before);
    EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
}

TEST_F(DeltaInstall, AnEntryDeclaring2GiBIsReadAsAStreamAndRefusedWithinAFewMiB) {
    // 2 GiB of zeros in some 64 KB: what the patch decoder reads first is no frame.
    write_file(work() / "huge.zst", rle_frame(2ull << 30, false));
    // The frame has 16384 blocks of 4 bytes and a 6-byte header, 65542 bytes in all. The number
    // after its path, 2147483648, is the 2 GiB it unpacks to.
    const fs::path delta = write_delta(delta_description_text(description()),
                                       {"delta.json=stored:" + (work() / "delta.json").string(),
                                        "tree.list=zstd:" + (work() / "tree.list").string(),
                                        "patch/1=raw93:" + (work() / "huge.zst").string() + ":2147483648",
                                        "add/2=zstd:" + (work() / "added.bin").string()});
    // The child's exit status: the MiB it took (at most 250), or 255 when
    // the delta was not refused as it should be.
    const int outcome = run_in_child([&] {
        // Read inside the child and just before the install, so what the fixture and the test
        // framework took earlier is not counted.
        const long before = peak_rss_kib();
        auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);
        // 255 stands for both an install that succeeded and a refusal with another message; either
        // would make the memory figure meaningless.
        if (installed || installed.error().find("does not start with a Zstandard frame") == std::string::npos) return 255;
        // An exit status has only 8 bits: without the cap, 256 MiB would come out as 0, and 255
        // MiB could not be told from the failure mark.
        return static_cast<int>(std::min<long>((peak_rss_kib() - before) / 1024, 250));
    }, std::chrono::seconds(60));
    ASSERT_NE(outcome, 255) << "not refused as it should be";
    ASSERT_GE(outcome, 0);
    RecordProperty("MiBTaken", outcome);
    EXPECT_LT(outcome, MEMORY_BOUND_MIB) << "MiB taken";
    EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
}

TEST_F(DeltaInstall, TheRoomCheckSeesTheBytesTheNewTreeAddsBeforeAnythingIsWritten) {
    const fs::path delta = write_delta(delta_description_text(description()));
    const Tree before = snapshot(target());
    std::uint64_t asked = 0;
    // Stands in for the check of free disk space: it notes the amount asked for and always
    // refuses, so the install has to stop at this point.
    const auto refuse = [&](std::uint64_t needed) -> std::expected<void, std::string> {
        // The amount is 200000 + 5000 + 8 + 6 = 205014 bytes. The patched file counts at its full
        // new size, not that of its patch, and same.txt adds nothing.
        asked = needed;
        // Runs during the install, which is what proves the order: no new tree stands beside the
        // component when the question is asked.
        EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
        return std::unexpected(std::string("Not enough disk space for Comp: 1 MB needed, 0 MB free"));
    };

    auto installed = install_archive_by_delta(source(delta, refuse), target(), root(), ArchiveFormat::TarGz);

    ASSERT_FALSE(installed.has_value());
    // Compared whole, not searched for a part: the check's own words have to come back with
    // nothing added.
    EXPECT_EQ(installed.error(), "Not enough disk space for Comp: 1 MB needed, 0 MB free");
    // The patched, added and reused files: big.bin, new/added.bin, remoded.sh, to.txt.
    EXPECT_EQ(asked, 200000u + 5000u + 8u + 6u);
    EXPECT_EQ(snapshot(target()), before);
    EXPECT_EQ(beside_target(), std::vector<std::string>{"comp"});
}

TEST_F(DeltaInstall, AModeChangedLocallyIsNotCarriedIntoTheNewTree) {
    const fs::path delta = write_delta(delta_description_text(description()));
    // The delta mentions neither same.txt nor sub, so their modes in the new tree have to come
    // from the listing, 0644 and 0755, and not from the 0600 and 0700 set here.
    fs::permissions(target() / "same.txt", static_cast<fs::perms>(0600));
    fs::permissions(target() / "sub", static_cast<fs::perms>(0700));

    auto installed = install_archive_by_delta(source(delta), target(), root(), ArchiveFormat::TarGz);

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(snapshot(target()), snapshot(expected()));
}

// The SHA-256 of no bytes at all. The listing carries it for an empty file and also for a folder,
// which has no content of its own.
std::string empty_digest() { return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"; }

TEST(TreeListing, OneSortedLinePerEntryWithItsModeSizeAndContent) {
    TempDir dir;
    write_file(dir.path() / "b/c.txt", "c");
    // The space and the percent sign both have to be escaped, as a space separates the fields and
    // a percent sign starts an escape: "a b%" becomes a%20b%25.
    write_file(dir.path() / "a b%", "");
    fs::permissions(dir.path() / "a b%", static_cast<fs::perms>(0640));
    fs::permissions(dir.path() / "b/c.txt", static_cast<fs::perms>(0755));
    fs::permissions(dir.path() / "b", static_cast<fs::perms>(0750));
    fs::create_symlink("b/c.txt", dir.path() / "l");
    const std::string empty = empty_digest();
    fs::create_symlink(empty, dir.path() / "m");  // a target in a digest's form is still a target
    auto items = read_tree(dir.path());
    ASSERT_TRUE(items.has_value()) << items.error();
    // The fields are kind, octal mode, size, content and name. For a file the content is a digest,
    // for a link its target. Links are written with mode 0000 and size 0, so the result does not
    // hang on what the file system reports for them.
    const std::string listing = "file 0640 0 " + empty + " a%20b%25\n"
                                "folder 0750 0 " + empty + " b\n"
                                "file 0755 1 2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6 b/c.txt\n"
                                "link 0000 0 b/c.txt l\n"
                                "link 0000 0 " + empty + " m\n";
    EXPECT_EQ(tree_listing_text(*items), listing);
    // Reading the text back has to give equal items, including link "m": its kind, not the look of
    // the field, decides that the digits are a target.
    EXPECT_EQ(parse_tree_listing(listing), *items);
    // The entry takes the name passed in, not the one on disk, so a file can be listed under its
    // component's name wherever it lies.
    auto one = read_file_tree(dir.path() / "b/c.txt", "backend.jar");
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(tree_listing_text(*one),
              "file 0755 1 2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6 backend.jar\n");
}

// One malformed listing and a part of the message that refuses it; the line number appears only
// where a case checks it.
struct ListingCase {
    std::string name;
    std::string text;
    std::string error;
    friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
};

class TreeListingParse : public ::testing::TestWithParam<ListingCase> {};

TEST_P(TreeListingParse, RefusesWhatTheWriterNeverWrites) {
    auto parsed = parse_tree_listing(GetParam().text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(GetParam().error), std::string::npos) << parsed.error();
}

// A valid content field for an empty file or a folder, so each line in the table is wrong only in
// the way its case is named for.
const std::string NOTHING = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Most cases refuse a second spelling of something that can be written: %61 is a plain "a", 00644
// equals 0644 and 01 equals 1. A repeated name fails as "not sorted" because the order is strict.
// The link without a target has two spaces in a row, which leaves its content field empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeListingParse,
    ::testing::Values(ListingCase{"unsorted", "folder 0755 0 " + NOTHING + " b\nfolder 0755 0 " + NOTHING + " a\n",
                                  "line 2: not sorted"},
                      ListingCase{"twice", "folder 0755 0 " + NOTHING + " a\nfolder 0755 0 " + NOTHING + " a\n",
                                  "line 2: not sorted"},
                      ListingCase{"a_bare_space", "file 0644 0 " + NOTHING + " a b\n", "a bare control byte"},
                      ListingCase{"a_needless_escape", "file 0644 0 " + NOTHING + " %61\n", "needs none"},
                      ListingCase{"a_name_leaving", "file 0644 0 " + NOTHING + " ../a\n", "plain relative path"},
                      ListingCase{"a_long_mode", "file 00644 0 " + NOTHING + " a\n", "a bad mode"},
                      ListingCase{"a_leading_zero_size", "file 0644 01 " + NOTHING + " a\n", "a bad size"},
                      ListingCase{"a_folder_with_a_size", "folder 0755 3 " + NOTHING + " a\n", "does not fit"},
                      ListingCase{"a_file_without_digest", "file 0644 0 x a\n", "does not fit its kind"},
                      ListingCase{"a_link_without_target", "link 0000 0  a\n", "does not fit its kind"},
                      ListingCase{"no_last_newline", "folder 0755 0 " + NOTHING + " a", "does not end"}),
    by_name);

// Holds only the "files" array; the test wraps it in the rest of the description, so a case shows
// nothing but what it is about.
struct DescriptionCase {
    std::string name;
    std::string files;  // the "files" array's text
    std::string error;  // empty: accepted
    friend void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }
};

class DeltaDescriptionParse : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DeltaDescriptionParse, IsStrict) {
    // The fixed remove list with "gone" is not filler: the case "a_name_also_removed" relies on it
    // to name the same path a second time.
    const std::string text = R"({"tree": ")" + std::string(64, 'a') + R"(", "remove": ["gone"], "files": )" +
                             GetParam().files + "}";
    auto parsed = parse_delta_description(text);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Writing the accepted description out and parsing it again has to give the same value,
        // which checks the writer on each kind and source as well.
        EXPECT_EQ(parse_delta_description(delta_description_text(*parsed)), parsed);
    } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(GetParam().error), std::string::npos) << parsed.error();
    }
}

// JSON has no octal, so modes are decimal: 493 is 0755, 420 is 0644, and 4096000 is far above
// 07777, which is 4095. A null mode is accepted, but leaving the field out is not. A link's target
// may point upwards, as "../b" does, while an entry's own name may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaDescriptionParse,
    ::testing::Values(
        DescriptionCase{"every_kind_and_source",
                        R"([{"name": "a", "kind": "folder", "mode": 493},
                            {"name": "a/l", "kind": "link", "mode": null, "target": "../b"},
                            {"name": "a/p", "kind": "file", "mode": null, "from": {"patch": "p/1", "base": "x"}},
                            {"name": "a/r", "kind": "file", "mode": 420, "from": {"reuse": "y/z"}},
                            {"name": "a/n", "kind": "file", "mode": 420, "from": {"add": "n/1"}}])",
                        ""},
        DescriptionCase{"a_name_leaving_the_tree",
                        R"([{"name": "../a", "kind": "folder", "mode": null}])", "not a plain relative path"},
        DescriptionCase{"an_absolute_name", R"([{"name": "/a", "kind": "folder", "mode": null}])",
                        "not a plain relative path"},
        DescriptionCase{"a_name_also_removed", R"([{"name": "gone", "kind": "folder", "mode": null}])",
                        "named twice"},
        DescriptionCase{"a_file_without_source", R"([{"name": "a", "kind": "file", "mode": null}])",
                        "a file and only a file has a source"},
        DescriptionCase{"a_link_without_target", R"([{"name": "a", "kind": "link", "mode": null}])",
                        "a link and only a link has a target"},
        DescriptionCase{"two_sources",
                        R"([{"name": "a", "kind": "file", "mode": null, "from": {"add": "x", "reuse": "b"}}])",
                        "exactly one of reuse, patch and add"},
        DescriptionCase{"a_patch_without_base",
                        R"([{"name": "a", "kind": "file", "mode": null, "from": {"patch": "x"}}])",
                        "missing field `base`"},
        DescriptionCase{"a_mode_too_large", R"([{"name": "a", "kind": "folder", "mode": 4096000}])", "bad mode"},
        DescriptionCase{"no_mode", R"([{"name": "a", "kind": "folder"}])", "missing field `mode`"},
        DescriptionCase{"an_unknown_kind", R"([{"name": "a", "kind": "fifo", "mode": null}])", "unknown kind"},
        DescriptionCase{"a_repeated_key",
                        R"([{"name": "a", "name": "b", "kind": "folder", "mode": null}])", "duplicate field"}),
    by_name);

}  // namespace
}  // namespace vdk::test
