// Downloads one URL with the launcher's client and downloader and checks its
// digest, as a component download does. Usage: URL FILE SHA256
#include <cstdio>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "downloader/download.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL FILE SHA256\n", argv[0]);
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
    return last > 0 ? 0 : 1;
}
