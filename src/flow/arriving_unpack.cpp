#include "flow/arriving_unpack.hpp"

#include <limits>
#include <span>

#include "config/paths.hpp"
#include "flow/disk_room.hpp"

namespace vdk {

namespace fs = std::filesystem;

ArrivingUnpack::ArrivingUnpack(fs::path target, fs::path root, const FileSystemCalls& calls,
                               std::shared_future<void> after, std::uint64_t tar_limit) {
    auto unpack = [file = file_, target = std::move(target), root = std::move(root), &calls,
                   after = std::move(after), tar_limit]() -> Unpacked {
        if (after.valid()) after.wait();
        auto source = [file](std::span<unsigned char> into) { return file->read(into); };
        return UnpackedArchive::unpack_tar_gz(source, tar_limit, target, root, calls);
    };
    job_ = BackgroundJob<Unpacked>::start(thread_, std::move(unpack));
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

asio::awaitable<ArrivingUnpack::Unpacked> ArrivingUnpack::verified() {
    file_->complete();
    awaited_ = true;
    co_return co_await job_.wait();
}

asio::awaitable<void> ArrivingUnpack::discard() {
    file_->abandon();
    if (awaited_) co_return;
    awaited_ = true;
    // An archive already unpacked (its stream ended before the file did) is
    // dropped on the unpacking thread: its staging folder goes with it
    // before the batch goes on.
    auto unpacked = std::make_shared<Unpacked>(co_await job_.wait());
    auto drop = [unpacked = std::move(unpacked)]() mutable { unpacked.reset(); };
    co_await run_blocking(thread_, std::move(drop));
}

std::uint64_t arriving_tar_limit(std::uint64_t size) {
    const auto free_bytes = free_bytes_at(install_dir());
    if (!free_bytes) return std::numeric_limits<std::uint64_t>::max();
    return *free_bytes > size ? *free_bytes - size : 0;
}

}  // namespace vdk
