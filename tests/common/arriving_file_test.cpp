// A file read while it is written: the reader gets only what the writer
// says is there, waits at the edge, ends only at a complete file, and never
// sees bytes change under it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/arriving_file.hpp"
#include "common/unique_fd.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

class ArrivingFileTest : public ::testing::Test {
protected:
    UniqueFd open_file(const std::string& name) {
        return UniqueFd(::open((temp / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    static void append(int fd, const std::string& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything read until the end, or the error that ended the reading.
    static std::string read_to_end(ArrivingFile& file) {
        std::string all;
        unsigned char buffer[4];
        for (;;) {
            auto got = file.read(buffer);
            if (!got) return all + "<" + got.error() + ">";
            if (*got == 0) return all;
            all.append(reinterpret_cast<const char*>(buffer), *got);
        }
    }

    test::TempDir temp;
};

TEST_F(ArrivingFileTest, HandsOutOnlyWrittenBytesAndEndsOnlyOnceTheFileIsComplete) {
    const UniqueFd fd = open_file("download");
    ArrivingFile file;
    auto reading = std::async(std::launch::async, [&] { return read_to_end(file); });
    append(fd.get(), "kept part");
    file.opened(fd.get(), 4);  // the reader may take "kept" and no more yet
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    file.wrote(9);
    append(fd.get(), ", the rest");
    file.wrote(13);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before complete";
    file.complete();  // the unannounced tail too, as a flush at the end writes it
    EXPECT_EQ(reading.get(), "kept part, the rest");
}

struct Interruption {
    std::string name;
    std::function<void(ArrivingFile&, int same, int other)> act;  // after 8 bytes were read
    std::string rest;  // what reading on gives
};

class ArrivingFileInterrupted : public ArrivingFileTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(ArrivingFileInterrupted, GoesOnOnlyWhereTheBytesReadStillStand) {
    const UniqueFd fd = open_file("download");
    const UniqueFd other = open_file("other");
    append(fd.get(), "0123456789abcdef");
    append(other.get(), "0123456789abcdef");
    ArrivingFile file;
    file.opened(fd.get(), 8);
    unsigned char buffer[16];
    ASSERT_EQ(file.read(buffer).value_or(0), 8u);

    GetParam().act(file, fd.get(), other.get());

    EXPECT_EQ(read_to_end(file), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivingFileInterrupted,
    ::testing::Values(
        Interruption{"a_resume_after_what_was_read",
                     [](ArrivingFile& f, int same, int) {
                         f.opened(same, 12);
                         f.complete();
                     },
                     "89abcdef"},
        Interruption{"a_new_start_from_zero",
                     [](ArrivingFile& f, int same, int) { f.opened(same, 0); }, "<the download started over>"},
        Interruption{"a_resume_below_what_was_read",
                     [](ArrivingFile& f, int same, int) { f.opened(same, 5); }, "<the download started over>"},
        Interruption{"another_file_in_its_place",
                     [](ArrivingFile& f, int, int other) { f.opened(other, 16); }, "<the download started over>"},
        Interruption{"a_download_given_up", [](ArrivingFile& f, int, int) { f.abandon(); },
                     "<the download did not complete>"}),
    test::by_name);

}  // namespace
}  // namespace vdk
