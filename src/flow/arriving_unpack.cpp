#include "flow/arriving_unpack.hpp"

#include <exception>
#include <limits>
#include <span>

#include "config/paths.hpp"
#include "flow/disk_room.hpp"

namespace vdk {

namespace fs = std::filesystem;

ArrivingUnpack::ArrivingUnpack(fs::path target, fs::path root, const FileSystemCalls& calls,
                               std::shared_future<void> after, std::uint64_t tar_limit) {
    std::promise<Unpacked> promise;
    result_ = promise.get_future();
    thread_ = std::thread([file = file_, target = std::move(target), root = std::move(root), &calls,
                           after = std::move(after), tar_limit, promise = std::move(promise)]() mutable {
        try {
            if (after.valid()) after.wait();
            auto source = [file](std::span<unsigned char> into) { return file->read(into); };
            promise.set_value(UnpackedArchive::unpack_tar_gz(source, tar_limit, target, root, calls));
        } catch (const std::exception& failure) {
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

std::uint64_t arriving_tar_limit(std::uint64_t size) {
    const auto free_bytes = free_bytes_at(install_dir());
    if (!free_bytes) return std::numeric_limits<std::uint64_t>::max();
    return *free_bytes > size ? *free_bytes - size : 0;
}

}  // namespace vdk
