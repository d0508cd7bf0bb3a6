// What the batch records is on the disk first. Every unpacked file has its
// write-back started as it is written and its data waited for before the
// swap, every folder it filled too, and the component is recorded only after
// the swap; the records keep the manifest's order although a component's
// flush runs while the next one downloads. A flush that fails fails that
// component and records nothing of it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "config/paths.hpp"
#include "status/status.hpp"
#include "flow/component_batch.hpp"
#include "flow/component_naming.hpp"
#include "flow/served_component.hpp"
#include "installer/fixtures.hpp"
#include "support/digest.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/param_name.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_home.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

// Notes the calls that make an install durable, each with the path it was
// made on, relative to the install root, a staging folder shown as
// "<id>~". A flush of `failing` fails with EIO.
class RecordingCalls final : public FileSystemCalls {
public:
    RecordingCalls(fs::path root, std::string failing) : root_(std::move(root)), failing_(std::move(failing)) {}

    int sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags) const override {
        note("write-back " + name_of(fd));
        return FileSystemCalls::sync_file_range(fd, offset, count, flags);
    }
    int fdatasync(int fd) const override {
        const std::string name = name_of(fd);
        if (before_flush) before_flush(name);
        note("flush " + name);
        if (name == failing_) {
            errno = EIO;
            return -1;
        }
        return FileSystemCalls::fdatasync(fd);
    }
    int fsync(int fd) const override {
        note("fsync " + name_of(fd));
        return FileSystemCalls::fsync(fd);
    }
    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) const override {
        note("swap " + shown(to));
        return FileSystemCalls::renameat2(from_dir, from, to_dir, to, flags);
    }
    int rename(const char* from, const char* to) const override {
        if (fs::path(to).filename() == "state.json") {
            // The components the new state records, in its order.
            const auto state = nlohmann::json::parse(test::read_file(from));
            std::string ids;
            for (const auto& [id, entry] : state["components"].items()) ids += (ids.empty() ? "" : ",") + id;
            note("record " + ids);
        } else {
            note("rename " + shown(to));
        }
        return FileSystemCalls::rename(from, to);
    }

    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // Called with the file's name before each flush of a file's data.
    std::function<void(const std::string&)> before_flush;

private:
    std::string name_of(int fd) const {
        std::string target(4096, '\0');
        const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
        target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return shown(target);
    }
    std::string shown(const fs::path& path) const {
        std::string text = path.lexically_relative(root_).generic_string();
        if (text.starts_with(".") && text.find(".staging-") != std::string::npos) {
            const std::size_t dot = text.find(".staging-");
            const std::size_t end = text.find('/', dot);
            text = text.substr(1, dot - 1) + "~" + (end == std::string::npos ? "" : text.substr(end));
        }
        return text;
    }
public:
    void note(std::string event) const {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

private:
    fs::path root_;
    std::string failing_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> events_;
};

class DurableRecord : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(served);
        test::make_zip(served / "app.zip",
                       "f('bin/run', b'#!/bin/sh\\n', 0o100755)\nf('readme.txt', b'the application')");
        test::make_tar_gz(served / "jre.tar.gz", "d('lib')\nf('lib/x.so', b'a library')");
        pending = {component("app", "app.zip", ComponentKind::ZipArchive),
                   component("jre", "jre.tar.gz", ComponentKind::TarGzArchive)};
    }

    ComponentUpdate component(const std::string& id, const std::string& file, ComponentKind kind) {
        return test::served_component(server, served, id, file, kind, "1");
    }

    std::expected<void, std::string> update_with(const RecordingCalls& calls) {
        asio::thread_pool pool(2);
        HttpClient client(pool);
        LocalState state;
        return test::run_awaitable(
            update_components(status, client, pool, pending, state, install_dir() / "state.json",
                              ManifestSizes::Unsigned, calls));
    }

    static std::ptrdiff_t at(const std::vector<std::string>& events, const std::string& event) {
        const auto found = std::find(events.begin(), events.end(), event);
        return found == events.end() ? -1 : found - events.begin();
    }

    SharedStatus status = make_shared_status();
    test::ThrowawayHome home;
    test::TempDir temp;
    fs::path served = temp / "srv";
    test::HttpServer server{served};
    std::vector<ComponentUpdate> pending;
};

TEST_F(DurableRecord, EveryFileAndFolderIsOnTheDiskBeforeTheSwapAndTheRecordComesAfter) {
    const RecordingCalls calls(install_dir(), "");

    ASSERT_EQ(test::error_of(update_with(calls)), "");

    const std::vector<std::string> events = calls.events();
    const auto event_at = [&](const std::string& event) {
        const auto index = at(events, event);
        EXPECT_GE(index, 0) << event << " never happened";
        return index;
    };
    struct Written {
        std::string component;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string record;
    };
    for (const Written& c : {Written{"app", {"bin/run", "readme.txt"}, {"", "bin"}, "record app"},
                             Written{"jre", {"lib/x.so"}, {"", "lib"}, "record app,jre"}}) {
        const auto swap = event_at("swap " + c.component);
        for (const std::string& file : c.files) {
            const std::string staged = c.component + "~/" + file;
            EXPECT_LT(event_at("write-back " + staged), event_at("flush " + staged)) << staged;
            EXPECT_LT(event_at("flush " + staged), swap) << staged;
        }
        for (const std::string& folder : c.folders) {
            const std::string staged = c.component + "~" + (folder.empty() ? "" : "/" + folder);
            EXPECT_LT(event_at("fsync " + staged), swap) << staged;
        }
        EXPECT_LT(swap, event_at(c.record)) << c.component;
    }
    EXPECT_LT(event_at("record app"), event_at("record app,jre"));
    EXPECT_EQ(test::read_file(install_dir() / "app/readme.txt"), "the application");
    EXPECT_EQ(test::read_file(install_dir() / "jre/lib/x.so"), "a library");
}

TEST_F(DurableRecord, AFailedFlushFailsTheComponentAndRecordsNothingOfIt) {
    const RecordingCalls calls(install_dir(), "jre~/lib/x.so");

    const auto updated = update_with(calls);

    EXPECT_EQ(test::error_of(updated), "Failed to install " + display_name("jre") + ": Cannot create " +
                                           (install_dir() / "jre").string() + ": lib/x.so: Input/output error");
    const std::vector<std::string> events = calls.events();
    EXPECT_GE(at(events, "record app"), 0);
    EXPECT_EQ(at(events, "swap jre"), -1);
    EXPECT_EQ(at(events, "record app,jre"), -1);
    EXPECT_FALSE(fs::exists(install_dir() / "jre"));
    EXPECT_EQ(test::names_in(install_dir()), (std::vector<std::string>{"app", "state.json", "temp"}));
}

// The second component's download is slowed to about a second; every flush
// of the first one's files is noted with how much of that download had
// arrived then. A batch that waited for the first component's flush before
// downloading the next would meet no download at all (the wait below gives
// up after ten seconds).
TEST_F(DurableRecord, TheFlushOfAComponentRunsWhileTheNextOneDownloads) {
    test::make_tar_gz(served / "jre.tar.gz", "f('lib/x.so', __import__('random').Random(1).randbytes(96 * 1024))");
    pending[1] = component("jre", "jre.tar.gz", ComponentKind::TarGzArchive);
    // The body stops after its first bytes until the flushes of both of the
    // application's files have looked.
    const fs::path looked = temp / "looked";
    std::atomic<int> lookers = 0;
    server.set_fault("/jre.tar.gz", {{"chunk_size", 4096}, {"hold_after", 8192}, {"until_exists", looked.string()}});
    RecordingCalls calls(install_dir(), "");
    // The batch's bytes received so far, once the second download is under way.
    const auto next_download_bytes = [&]() -> std::uint64_t {
        const LauncherStatus now = status->snapshot();
        if (!now.message.starts_with("Downloading " + display_name("jre")) || !now.transfer) return 0;
        return now.transfer->bytes > pending[0].size ? now.transfer->bytes - pending[0].size : 0;
    };
    calls.before_flush = [&](const std::string& name) {
        if (!name.starts_with("app~/")) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (next_download_bytes() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto bytes = next_download_bytes();
        calls.note("jre download at " + name + ": " +
                   (bytes == 0 ? "not started" : bytes < pending[1].size ? "under way" : "complete"));
        if (++lookers == 2) test::write_file(looked, "");
    };

    ASSERT_EQ(test::error_of(update_with(calls)), "");

    const std::vector<std::string> events = calls.events();
    for (const std::string file : {"app~/bin/run", "app~/readme.txt"}) {
        EXPECT_GE(at(events, "jre download at " + file + ": under way"), 0) << file;
    }
    EXPECT_LT(at(events, "swap app"), at(events, "swap jre"));
    EXPECT_LT(at(events, "record app"), at(events, "record app,jre"));
    EXPECT_EQ(test::read_file(install_dir() / "jre/lib/x.so").size(), 96u * 1024);
}

struct StagingCase {
    std::string name;
    ComponentKind kind;       // of the second component
    std::string destination;  // of the second component; the first's is "app"
    bool staged_during_flush;
};

class StagedBesideTheFlush : public DurableRecord, public ::testing::WithParamInterface<StagingCase> {};

// Whether anything of the runtime stands in a staging folder anywhere in the install root.
bool runtime_staged() {
    std::error_code error;
    for (fs::recursive_directory_iterator it(install_dir(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == "x.so" && it->path().string().find(".jre.staging-") != std::string::npos) return true;
    }
    return false;
}

TEST_P(StagedBesideTheFlush, TheNextArchiveIsStagedWhileTheOneBeforeIsFlushedUnlessTheirDestinationsNest) {
    const StagingCase& c = GetParam();
    const std::string file = c.kind == ComponentKind::ZipArchive ? "jre.zip" : "jre.tar.gz";
    if (c.kind == ComponentKind::ZipArchive) test::make_zip(served / file, "f('lib/x.so', b'a library')");
    pending[1] = component("jre", file, c.kind);
    pending[1].destination = c.destination;
    RecordingCalls calls(install_dir(), "");
    // The application's flush is held until the runtime is staged, or for long enough to tell it never is.
    calls.before_flush = [&](const std::string& name) {
        if (name != "app~/readme.txt") return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (!runtime_staged() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        calls.note(runtime_staged() ? "runtime staged during the flush" : "runtime not staged during the flush");
    };

    ASSERT_EQ(test::error_of(update_with(calls)), "");

    const std::vector<std::string> events = calls.events();
    EXPECT_GE(at(events, c.staged_during_flush ? "runtime staged during the flush" : "runtime not staged during the flush"),
              0);
    EXPECT_LT(at(events, "record app"), at(events, "record app,jre"));
    EXPECT_EQ(test::read_file(install_dir() / "app/readme.txt"), "the application");
    EXPECT_EQ(test::read_file(install_dir() / c.destination / "lib/x.so"), "a library");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StagedBesideTheFlush,
    ::testing::Values(StagingCase{"a_tar_gz_beside", ComponentKind::TarGzArchive, "jre", true},
                      StagingCase{"a_zip_beside", ComponentKind::ZipArchive, "jre", true},
                      StagingCase{"a_tar_gz_inside_the_flushed_folder", ComponentKind::TarGzArchive, "app/jre", false},
                      StagingCase{"a_zip_inside_the_flushed_folder", ComponentKind::ZipArchive, "app/jre", false}),
    test::by_name);

}  // namespace
}  // namespace vdk
