// Downloads one URL with the launcher's client and downloader and checks its
// digest, as a component download does; with INSTALLED, then puts it there as
// a file component is installed (moved into place and flushed to the disk).
// Usage: URL FILE SHA256 [INSTALLED]
#include <cstdio>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "downloader/download.hpp"
#include "installer/install.hpp"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s URL FILE SHA256 [INSTALLED]\n", argv[0]);
        return 2;
    }
    asio::io_context io;
    asio::thread_pool pool(2);
    vdk::HttpClient client(pool);
    std::uint64_t last = 0;
    std::expected<vdk::DownloadOutcome, std::string> result = std::unexpected(std::string("not run"));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            result = co_await vdk::download_file(client, argv[1], argv[2], argv[3], std::nullopt,
                                                 [&last](std::uint64_t received, std::uint64_t) { last = received; });
        },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    io.run();
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
        return 1;
    }
    if (argc == 5) {
        const std::filesystem::path installed = argv[4];
        if (auto moved = vdk::install_file(argv[2], installed, installed.parent_path()); !moved) {
            std::fprintf(stderr, "install failed: %s\n", moved.error().c_str());
            return 1;
        }
    }
    return last > 0 ? 0 : 1;
}
