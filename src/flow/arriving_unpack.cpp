#include "flow/arriving_unpack.hpp"

#include <exception>
#include <limits>
#include <mutex>
#include <span>

#include "config/paths.hpp"
#include "flow/disk_room.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// Kept once, however often it is told.
class Signal {
public:
    std::shared_future<void> future() { return promise_.get_future().share(); }
    void set() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }

private:
    std::promise<void> promise_;
    std::once_flag once_;
};

}  // namespace

ArrivingUnpack::ArrivingUnpack(fs::path target, fs::path root, const FileSystemCalls& calls, std::uint64_t tar_limit) {
    std::promise<Unpacked> promise;
    result_ = promise.get_future();
    auto writers = std::make_shared<Signal>();
    writers_made_ = writers->future();
    thread_ = std::thread([file = file_, target = std::move(target), root = std::move(root), &calls, tar_limit,
                           writers, promise = std::move(promise)]() mutable {
        try {
            auto source = [file](std::span<unsigned char> into) { return file->read(into); };
            auto unpacked = UnpackedArchive::unpack_tar_gz(source, tar_limit, [&writers] { writers->set(); }, target,
                                                           root, calls);
            writers->set();
            promise.set_value(std::move(unpacked));
        } catch (const std::exception& failure) {
            writers->set();
            promise.set_value(std::unexpected(std::string("Task join error: ") + failure.what()));
        }
    });
}

ArrivingUnpack::~ArrivingUnpack() {
    file_->abandon();
    thread_.join();
}

DownloadEvents ArrivingUnpack::following(DownloadEvents events) const {
    events.opened = [file = file_](int fd, std::uint64_t kept) { file->opened(fd, kept); };
    events.wrote = [file = file_](std::uint64_t size) { file->wrote(size); };
    return events;
}

void ArrivingUnpack::verified() { file_->complete(); }

ArrivingUnpack::Unpacked ArrivingUnpack::unpacked() { return result_.get(); }

void ArrivingUnpack::wait_for_writers() const { writers_made_.wait(); }

std::uint64_t arriving_tar_limit(std::uint64_t size) {
    const auto free_bytes = free_bytes_at(install_dir());
    if (!free_bytes) return std::numeric_limits<std::uint64_t>::max();
    return *free_bytes > size ? *free_bytes - size : 0;
}

}  // namespace vdk
