// Installs one archive the way the launcher does, for timing against the
// standard tools: vdk_install_archive ARCHIVE TARGET
#include <cstdio>
#include <filesystem>

#include "installer/install.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE TARGET\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = std::filesystem::absolute(argv[2]);
    const auto installed = vdk::install_archive(argv[1], target, target.parent_path());
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    return 0;
}
