// A first install of a batch of components from a server, as the launcher's
// flow runs it after reading the release manifest: each downloaded, verified,
// unpacked, flushed to the disk and recorded in state.json, one component's
// flush beside the next one's download. HOME names the throwaway home.
// Usage: ID KIND URL SHA256 SIZE [ID KIND URL SHA256 SIZE ...], KIND one of
// zip, tar.gz, file; each component goes to the folder (or file) named ID.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "config/paths.hpp"
#include "flow/component_batch.hpp"

int main(int argc, char** argv) {
    if (argc < 6 || (argc - 1) % 5 != 0) {
        std::fprintf(stderr, "usage: %s ID KIND URL SHA256 SIZE [...]\n", argv[0]);
        return 2;
    }
    std::vector<vdk::ComponentUpdate> pending;
    for (int i = 1; i < argc; i += 5) {
        vdk::ComponentUpdate component;
        component.id = argv[i];
        const std::string kind = argv[i + 1];
        component.kind = kind == "zip"      ? vdk::ComponentKind::ZipArchive
                         : kind == "tar.gz" ? vdk::ComponentKind::TarGzArchive
                                            : vdk::ComponentKind::File;
        component.download_url = argv[i + 2];
        component.url = component.download_url;
        component.sha256 = argv[i + 3];
        component.size = std::strtoull(argv[i + 4], nullptr, 10);
        component.version = "bench";
        component.destination = component.id;
        pending.push_back(component);
    }
    asio::io_context io;
    asio::thread_pool pool(2);
    vdk::HttpClient client(pool);
    vdk::LocalState state;
    std::expected<void, std::string> result = std::unexpected(std::string("not run"));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            result = co_await vdk::update_components(vdk::make_shared_status(), client, pool, pending, state,
                                                     vdk::install_dir() / "state.json", vdk::ManifestSizes::Unsigned);
        },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    io.run();
    if (!result) {
        std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
