// Updating a ZIP component's folder from the installed files and the bytes
// of the changed entries alone, with archives made by the real zip tool and
// a "partial archive" that holds only what a server would have sent.
#include "incremental/differential_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "installer/fixtures.hpp"
#include "installer/install.hpp"
#include "installer/tree_snapshot.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_archive.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// These tests update an installed folder from its own files plus the few archive bytes a plan asks
// for, and compare the result with a full install. The constructor zips and installs one release.
// A test then changes the installed folder, the source or the index, calls plan(), copies the
// planned ranges with fetch() and ends with finish(). publish() rebuilds the archive, index_,
// bytes_ and the partial archive together, so it has to run after a change to the source that a
// plan should see.
class DifferentialInstallTest : public ::testing::Test {
public:
    fs::path source() const { return dir_.path() / "source"; }
    fs::path root() const { return dir_.path() / "root"; }
    fs::path target() const { return root() / "app"; }
    fs::path outside() const { return dir_.path() / "outside"; }
    fs::path archive() const { return dir_.path() / "app.zip"; }
    fs::path partial() const { return dir_.path() / "app.zip.parts"; }

    // Lays eight files: run.sh, lib/f0 to lib/f5 and docs/readme.txt. The reused and fetched
    // counts in the tests add up to this number.
    DifferentialInstallTest() {
        write_file(source() / "run.sh", "#!/bin/sh\necho hi\n");
        fs::permissions(source() / "run.sh", fs::perms(0755));
        // Each file has its own length and letter: f0 is 3000 times 'a', f2 is 3002 times 'c', f5
        // is 3005 times 'f'. The copy of f2 planted outside repeats these numbers.
        for (int i = 0; i < 6; ++i) write_file(source() / "lib" / std::string("f").append(std::to_string(i)), std::string(3000 + i, 'a' + i));
        write_file(source() / "docs/readme.txt", "read me\n");
        publish();
        // The installed folder is a full install of the same archive.
        auto installed = install_archive(archive(), target(), root());
        // A constructor can't use ASSERT_TRUE, which returns from the function, so a failed
        // install is recorded and the test goes on.
        EXPECT_TRUE(installed) << installed.error();
        expected_ = snapshot(target());
    }

    // Zips the source folder as the release to update to: its index, its
    // bytes and the partial archive follow; the installed folder stays.
    void publish() {
        // zip updates an archive that already exists, which would keep entries the source no
        // longer has. On the first call there is nothing to remove, and fs::remove just returns
        // false.
        fs::remove(archive());
        // Run inside the source folder on ".", so entries get names relative to it, such as
        // "lib/f1".
        run_tool({"/usr/bin/zip", "-q", "-r", "-X", archive().string(), "."}, source());
        auto index = index_zip_archive(archive());
        EXPECT_TRUE(index) << index.error();
        if (index) index_ = *index;
        bytes_ = read_file(archive());
        // The archive's end, as the flow fetches it; everything else zeros.
        auto reach = zip::directory_reach(std::span(reinterpret_cast<const unsigned char*>(bytes_.data()),
                                                    bytes_.size()),
                                          bytes_.size());
        EXPECT_TRUE(reach) << reach.error();
        // Same length as the real archive, so an offset means the same byte in both files. With
        // 5000 bytes and a reach of 4200, bytes 0 to 4199 stay zero and the last 800 are copied.
        std::string partial_bytes(bytes_.size(), '\0');
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(*reach), bytes_.end(),
                  partial_bytes.begin() + static_cast<std::ptrdiff_t>(*reach));
        // Replaces the whole file, so ranges fetched for an earlier release are gone.
        write_file(partial(), partial_bytes);
    }

    // What a full install of the published archive gives.
    Tree full_install() {
        // Installed beside root() and not in it, because expect_no_staging_left() accepts nothing
        // but "app" there.
        const fs::path into = dir_.path() / "full";
        fs::remove_all(into);
        auto installed = install_archive(archive(), into / "app", into);
        EXPECT_TRUE(installed) << installed.error();
        return snapshot(into / "app");
    }

    // Returns a reference into index_, so an edit reaches the next plan(). publish() assigns a new
    // index, so edits go after it and references taken before it must not be kept.
    ZipIndexEntry& index_entry(const std::string& name) {
        for (auto& entry : index_.entries) {
            if (entry.name == name) return entry;
        }
        // Fails the test but still has to return some entry, so the first one stands in.
        ADD_FAILURE() << "no entry " << name;
        return index_.entries.front();
    }

    // Copies what the server would send for the planned ranges.
    void fetch(const DifferentialInstall& plan) {
        // Starts from what the partial archive already holds, so the archive's end written by
        // publish() is kept.
        std::string partial_bytes = read_file(partial());
        for (const ArchiveRange& range : plan.ranges()) {
            // Source and destination use the same offset: a range with first 100 and size 50 fills
            // bytes 100 to 149.
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(range.first), range.size(),
                        partial_bytes.begin() + static_cast<std::ptrdiff_t>(range.first));
        }
        write_file(partial(), partial_bytes);
    }

    // Reads index_ and the installed folder as they are now, so a test makes its changes before
    // this call.
    std::expected<DifferentialInstall, std::string> plan() {
        return DifferentialInstall::plan(partial(), index_, target(), root());
    }

    // Staging folders would show up in root() next to "app". A missing "app" passes here; the
    // snapshot comparisons catch that.
    void expect_no_staging_left() {
        for (const auto& entry : fs::directory_iterator(root())) {
            EXPECT_EQ(entry.path().filename(), "app") << "left behind: " << entry.path();
        }
    }

    TempDir dir_;
    // Taken once, after the constructor's install. A later publish() doesn't refresh it, so it
    // keeps describing the first release.
    Tree expected_;
    ZipIndex index_;
    // The full archive, playing the server's copy that fetch() takes ranges from.
    std::string bytes_;
};

// What is done to the installed folder (or the index) before the update,
// and how many files must then be fetched.
struct PlanCase {
    std::string name;
    // Runs from outside the class, so the fixture members it uses have to be public.
    std::function<void(DifferentialInstallTest&)> prepare;
    std::size_t fetched = 0;
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class DifferentialPlan : public DifferentialInstallTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(DifferentialPlan, FetchesOnlyWhatTheInstalledFolderLacksAndEndsEqualToAFullInstall) {
    // Must also leave outside()/f2 in place, since the test reads it at the end.
    GetParam().prepare(*this);
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->fetched_files(), GetParam().fetched);
    fetch(*planned);

    auto finished = planned->finish();

    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(snapshot(target()), expected_);
    EXPECT_EQ(read_file(outside() / "f2"), std::string(3002, 'c')) << "nothing outside is touched";
    expect_no_staging_left();
}

void plant_outside_copy(DifferentialInstallTest& t) { write_file(t.outside() / "f2", std::string(3002, 'c')); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DifferentialPlan,
    ::testing::Values(
        PlanCase{"nothing_changed", plant_outside_copy, 0},
        PlanCase{"a_file_changed_by_the_user",
                 [](DifferentialInstallTest& t) {
                     plant_outside_copy(t);
                     // Six bytes in place of 3001, so this one file has to be fetched.
                     write_file(t.target() / "lib/f1", "edited");
                 },
                 1},
        PlanCase{"a_file_missing",
                 [](DifferentialInstallTest& t) {
                     plant_outside_copy(t);
                     fs::remove(t.target() / "docs/readme.txt");
                 },
                 1},
        PlanCase{"a_file_replaced_by_a_link_to_an_identical_file_outside",
                 [](DifferentialInstallTest& t) {
                     plant_outside_copy(t);
                     fs::remove(t.target() / "lib/f2");
                     // Read through the link, the content would match the index. The expected
                     // count of 1 shows that a link isn't taken for the file.
                     fs::create_symlink(t.outside() / "f2", t.target() / "lib/f2");
                 },
                 1},
        PlanCase{"a_folder_replaced_by_a_link_to_an_identical_folder_outside",
                 [](DifferentialInstallTest& t) {
                     // The move itself puts f2 outside, so nothing is planted here; a filled
                     // outside folder would make the rename fail. All six files under lib then
                     // count as missing.
                     fs::rename(t.target() / "lib", t.outside());
                     fs::create_symlink(t.outside(), t.target() / "lib");
                 },
                 6},
        PlanCase{"a_mode_changed_by_the_user",
                 [](DifferentialInstallTest& t) {
                     plant_outside_copy(t);
                     // The bytes still match the index, so nothing is fetched.
                     fs::permissions(t.target() / "run.sh", fs::perms(0600));
                 },
                 0}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// The seam reaches this way too: a flush or a swap that fails leaves the
// installed folder as it was and nothing beside it.
TEST_F(DifferentialInstallTest, AFailedFlushOrSwapLeavesTheInstalledFolderAsItWas) {
    // Gives the update one file to fetch and write. expected_ still holds the first release, which
    // is what must survive the failures.
    write_file(source() / "lib/f1", "changed");
    publish();
    for (const Fault fault : {Fault{Call::Fdatasync, EIO, 0}, Fault{Call::Renameat2, EIO}}) {
        // Made anew for each fault, so injected() counts that fault alone, and declared before the
        // plan so that it outlives it.
        const FaultyCalls calls({fault});
        auto planned = DifferentialInstall::plan(partial(), index_, target(), root(), calls);
        ASSERT_TRUE(planned) << planned.error();
        fetch(*planned);

        EXPECT_FALSE(planned->finish());
        // Shows that the injected fault was hit; without this, finish() could have failed for some
        // other reason.
        EXPECT_GE(calls.injected(), 1);
        EXPECT_EQ(snapshot(target()), expected_);
        // The plan is still alive here, so finish() itself must have cleared the staging folder,
        // not the plan's destructor.
        expect_no_staging_left();
    }
}

TEST_F(DifferentialInstallTest, AnIndexThatDiffersFromTheDirectoryIsRefusedBeforeAnythingIsWritten) {
    // One byte off is enough: the size no longer agrees with the archive's directory, which the
    // partial archive does hold.
    index_.entries[1].size += 1;
    auto planned = plan();
    ASSERT_FALSE(planned);
    EXPECT_NE(planned.error().find("does not match the index"), std::string::npos) << planned.error();
    EXPECT_EQ(snapshot(target()), expected_);
    expect_no_staging_left();
}

TEST_F(DifferentialInstallTest, BytesTheServerNeverSentDoNotDecodeAndLeaveTheFolderAsItWas) {
    write_file(target() / "lib/f1", "edited");
    // Taken after the edit, because the folder no longer equals expected_.
    const Tree before = snapshot(target());
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error();
    // The entry for lib/f1 is still zeros in the partial archive, so decoding it fails.
    auto finished = planned->finish();  // the ranges were never written
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().find("ZIP entry error: "), std::string::npos) << finished.error();
    EXPECT_EQ(snapshot(target()), before);
    expect_no_staging_left();
}

TEST_F(DifferentialInstallTest, AFetchedEntryWhoseDigestDiffersFromTheIndexIsRefused) {
    write_file(target() / "lib/f1", "edited");
    // Size, mode and CRC-32 still agree with the directory, so planning succeeds. The mismatch can
    // show only once finish() has the content; the edit above makes sure lib/f1 is fetched.
    index_entry("lib/f1").sha256 = std::string(64, '0');
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error();
    fetch(*planned);
    auto finished = planned->finish();
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().find("does not have the digest the index gives"), std::string::npos)
        << finished.error();
    expect_no_staging_left();
}

// A count of 1 means the file stands alone; 2 means the staging folder holds a hard link to it.
std::uint64_t link_count(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_nlink;
}

// Release 2 gives two files other modes and changes a third one's content.
void change_two_modes_and_one_file(DifferentialInstallTest& t) {
    fs::permissions(t.source() / "run.sh", fs::perms(0644));
    fs::permissions(t.source() / "lib/f0", fs::perms(0755));
    write_file(t.source() / "lib/f1", "release two");
    // Comes last, so the archive and index carry the new modes and content.
    t.publish();
}

// The installed release is what runs until the swap: taking files over from
// it may link one only when nothing about it changes.
TEST_F(DifferentialInstallTest, ANewReleaseThatChangesModesLeavesTheInstalledFilesAsTheyWereUntilTheSwap) {
    change_two_modes_and_one_file(*this);
    const Tree second = full_install();
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error();
    // Of eight files only lib/f1 has new content; the two with new modes are still reused.
    EXPECT_EQ(planned->reused_files(), 7u);
    EXPECT_EQ(planned->fetched_files(), 1u);

    EXPECT_EQ(snapshot(target()), expected_) << "planning changed the installed release";
    // Checked between plan() and finish(), while the staging folder exists. Hard links share one
    // inode, so setting a new mode on a linked file would change the installed one too; those
    // files need a copy.
    EXPECT_EQ(link_count(target() / "lib/f2"), 2u) << "an unchanged file is linked";
    EXPECT_EQ(link_count(target() / "run.sh"), 1u) << "a file given another mode is copied";
    EXPECT_EQ(link_count(target() / "lib/f0"), 1u) << "a file given another mode is copied";

    fetch(*planned);
    auto finished = planned->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(snapshot(target()), second);
    expect_no_staging_left();
}

TEST_F(DifferentialInstallTest, AWayGivenUpAfterPlanningLeavesTheInstalledReleaseByteAndModeIdentical) {
    change_two_modes_and_one_file(*this);
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error();

    planned->discard();

    EXPECT_EQ(snapshot(target()), expected_);
    // Back from 2 to 1, so the staging folder's link is gone as well.
    EXPECT_EQ(link_count(target() / "lib/f2"), 1u);
    expect_no_staging_left();
}

// An index that describes another archive than the one published: the way
// is refused before the installed folder is read into a staging folder, so a
// folder recorded under the archive's digest always equals a full install.
struct DisagreementCase {
    std::string name;
    std::function<void(DifferentialInstallTest&)> lie;
    // Text the error must contain, with the entry's name, so a refusal for another entry or cause
    // doesn't pass.
    std::string reason;
    friend void PrintTo(const DisagreementCase& c, std::ostream* os) { *os << c.name; }
};

class IndexDisagreement : public DifferentialInstallTest, public ::testing::WithParamInterface<DisagreementCase> {};

// Neither fetch() nor finish() is called: plan() alone must refuse.
TEST_P(IndexDisagreement, IsRefusedAndLeavesTheInstalledFolderAsItWas) {
    GetParam().lie(*this);

    auto planned = plan();

    ASSERT_FALSE(planned);
    EXPECT_NE(planned.error().find(GetParam().reason), std::string::npos) << planned.error();
    EXPECT_EQ(snapshot(target()), expected_);
    expect_no_staging_left();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexDisagreement,
    ::testing::Values(
        DisagreementCase{"another_mode",
                         [](DifferentialInstallTest& t) { t.index_entry("run.sh").mode = 0644; },
                         "\"run.sh\" does not match the index: its mode differs"},
        DisagreementCase{"no_mode_where_the_archive_records_one",
                         [](DifferentialInstallTest& t) { t.index_entry("lib/f3").mode.reset(); },
                         "\"lib/f3\" does not match the index: its mode differs"},
        DisagreementCase{"the_old_digest_of_a_changed_file",
                         [](DifferentialInstallTest& t) {
                             const std::string old_digest = t.index_entry("lib/f1").sha256;
                             // Still 3001 bytes, so the size can't give the change away. The
                             // installed lib/f1 matches the old digest and would be reused as it
                             // is; only the CRC-32 in the archive's directory tells that the
                             // content is new.
                             write_file(t.source() / "lib/f1", std::string(3001, 'z'));
                             t.publish();
                             // Set after publish(), which has just replaced the index with a
                             // correct one.
                             t.index_entry("lib/f1").sha256 = old_digest;
                         },
                         "\"lib/f1\" does not match the index: its CRC-32 differs"}),
    by_name);

}  // namespace
}  // namespace vdk::test
