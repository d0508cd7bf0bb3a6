/*
 * Checks the disk space rules from plain numbers up to whole downloads. The comparison and its
 * message are tested on given byte counts; the other tests mount a 1 MiB tmpfs, so that the free
 * space is a known number, and are skipped where it cannot be mounted. The download and component
 * checks put that tmpfs over the throwaway home, which must therefore exist first, and keep the
 * partial download on it too, so that kept bytes also use up the free space.
 */
#include "flow/disk_room.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"
#include "support/tmpfs_mount.hpp"

namespace vdk {
namespace {

struct RoomCase {
    std::string name;
    std::uint64_t needed;
    std::uint64_t free_bytes;
    std::string refusal;  // empty: there is room
};

class DiskRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(DiskRoom, RefusesOnlyWhatDoesNotFitAndSaysItInWholeMegabytes) {
    const RoomCase& c = GetParam();
    auto room = enough_room(c.needed, c.free_bytes);
    if (c.refusal.empty()) {
        EXPECT_TRUE(room) << room.error();
    } else {
        // Stops here when room was granted, since there is then no error to read below.
        ASSERT_FALSE(room);
        EXPECT_EQ(room.error(), c.refusal);
    }
}

// A megabyte is 1,000,000 bytes, shown in tenths. The need is rounded up and the free space down,
// so a refusal cannot show two equal numbers: 5,000,001 against 5,000,000 reads 5.1 and 5.0, and
// 999,999 free reads 0.9. An exact tenth stays as it is (24.0). The UINT64_MAX row needs a
// rounding that does not wrap: adding to the value before dividing would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskRoom,
    ::testing::Values(RoomCase{"nothing needed on a full disk", 0, 0, ""},
                      RoomCase{"exactly what is free", 5'000'000, 5'000'000, ""},
                      RoomCase{"one byte more than is free", 5'000'001, 5'000'000,
                               "Not enough disk space: 5.1 MB needed, 5.0 MB free"},
                      RoomCase{"whole tenths", 24'000'000, 10'950'000,
                               "Not enough disk space: 24.0 MB needed, 10.9 MB free"},
                      RoomCase{"less than a megabyte free", 3'145'728, 999'999,
                               "Not enough disk space: 3.2 MB needed, 0.9 MB free"},
                      RoomCase{"more than can be counted", UINT64_MAX, 1'000'000,
                               "Not enough disk space: 18446744073709.6 MB needed, "
                               "1.0 MB free"}),
    test::by_name);

// A first start has no install root yet: the file system it will be made on counts.
TEST(FreeBytes, AreThoseOfTheNearestFolderThatExists) {
    test::TempDir temp;
    // Declared after `temp`, so the mount is destroyed before the folder it lies in.
    test::TmpfsMount disk(temp / "disk", 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";

    // None of the three folders is made, so the answer has to come from the mount point above
    // them: the whole 1,048,576 bytes of the empty tmpfs.
    EXPECT_EQ(free_bytes_at(disk.path() / "not" / "made" / "yet"), std::optional<std::uint64_t>(1024 * 1024));
    EXPECT_EQ(free_bytes_at(disk.path()), std::optional<std::uint64_t>(1024 * 1024));
}

// The launcher's own download: its size less what an earlier attempt kept,
// against the free space of the install root's file system; no size, no check.
TEST(DownloadRoom, CountsTheSizeLessWhatIsKeptAndLetsAMissingSizePass) {
    test::ThrowawayHome home;
    test::TmpfsMount disk(home.path(), 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::filesystem::path download = home / "partial";

    EXPECT_TRUE(check_download_room(0, download));
    // Fits with 48,576 of the 1,048,576 bytes to spare; nothing is kept yet, so the full size
    // counts.
    EXPECT_TRUE(check_download_room(1000 * 1000, download));
    const auto refused = check_download_room(3'000'000, download);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Not enough disk space")) << refused.error();

    // About 450 kB are left; 600 kB of the 900 kB are already there.
    std::ofstream(download, std::ios::binary) << std::string(600 * 1000, 'k');
    // Only the missing 300,000 bytes are compared with the free space. Counted in full, 900,000
    // would be refused. The stream above is a temporary, closed at the end of its statement, so
    // the kept bytes are on disk by now.
    EXPECT_TRUE(check_download_room(900'000, download));
}

// A component's need: its download and what it unpacks to, by a ZIP's index
// or else by the manifest's "unpackedSize" (a tar.gz's); a single file
// unpacks to nothing more.
TEST(ComponentRoom, CountsWhatAnArchiveUnpacksTo) {
    test::ThrowawayHome home;
    test::TmpfsMount disk(home.path(), 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Never written in this test, so each case needs its full 300,000 bytes of download.
    const std::filesystem::path download = home / "partial";
    auto component = [](ComponentKind kind, std::optional<std::uint64_t> unpacked) {
        ComponentUpdate update;
        update.id = "jre";
        update.size = 300'000;
        update.kind = kind;
        update.unpacked_size = unpacked;
        return update;
    };
    const std::expected<ZipIndex, std::string> small_index = ZipIndex{{ZipIndexEntry{"a", 100'000, {}, {}}}};
    const std::expected<ZipIndex, std::string> no_index = std::unexpected(std::string("HTTP 404"));
    struct Case {
        const char* what;
        ComponentUpdate update;
        // Null when no index was asked for; otherwise it points to the index or to the error met
        // in getting it.
        const std::expected<ZipIndex, std::string>* index;
        bool room;
    };
    // The sums against 1,048,576 free bytes: 300,000 + 900,000 is refused, 300,000 + 500,000 fits.
    // The small index makes the ZIP need 300,000 + 100,000 although its unpackedSize alone would
    // refuse it; with the failed index that 900,000 counts again. The single file carries 900,000
    // too, which is ignored.
    const Case cases[] = {
        {"a tar.gz without unpackedSize: its download alone", component(ComponentKind::TarGzArchive, {}), nullptr,
         true},
        {"a tar.gz that unpacks past the free space", component(ComponentKind::TarGzArchive, 900'000), nullptr,
         false},
        {"a tar.gz that fits unpacked", component(ComponentKind::TarGzArchive, 500'000), nullptr, true},
        {"a ZIP's index goes before its unpackedSize", component(ComponentKind::ZipArchive, 900'000), &small_index,
         true},
        {"a ZIP whose index could not be had", component(ComponentKind::ZipArchive, 900'000), &no_index, false},
        {"a single file has nothing to unpack", component(ComponentKind::File, 900'000), nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto room = check_disk_room(c.update, download, c.index);
        // The error may be read only when there is no room, hence the choice in the message.
        EXPECT_EQ(room.has_value(), c.room) << (room ? "" : room.error());
    }
}

}  // namespace
}  // namespace vdk
