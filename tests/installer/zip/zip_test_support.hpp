#pragma once
// Shared by the ZIP reader tests: payloads, running fixture tools, reading
// whole entries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "installer/zip/zip_archive.hpp"
#include "support/process.hpp"

namespace vdk::zip::test {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Text-like bytes that compress well but still need long back-references.
inline std::string make_payload(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta ",
                                        "theta ", "iota\t", "kappa "};
    std::string out;
    out.reserve(size + 16);
    std::uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 28) == 0) {
            out.push_back(static_cast<char>(state >> 8));  // occasional raw byte
        } else {
            out += words[(state >> 16) % 10];
        }
    }
    out.resize(size);
    return out;
}

// The program's full path (the process runner does not search). The fixture
// tools come from Debian packages, so /usr/bin goes before the rest of PATH.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string search = std::string("/usr/bin:") + (path != nullptr ? path : "/bin");
    std::string_view rest = search;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return name;
}

// Runs a fixture tool; a failure to make the fixture fails the test at once.
inline void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& working_dir = {}) {
    vdk::test::ProcessOptions options;
    options.working_dir = working_dir;
    options.timeout = std::chrono::seconds(120);
    std::vector<std::string> command = argv;
    command[0] = find_program(argv[0]);
    const auto result = vdk::test::run_process(command, options);
    ASSERT_EQ(result.exit_code, 0) << argv[0] << " failed: " << result.err << result.out;
}

inline std::filesystem::path fixture_writer() {
    return std::filesystem::path(VDK_SOURCE_DIR) / "tests/installer/zip/write_fixture.py";
}

// The whole decompressed entry, read through a small buffer as an installer would.
inline std::expected<std::string, std::string> read_entry(Archive& archive, std::size_t index,
                                                          std::size_t buffer_size = 8192) {
    auto reader = archive.entry(index);
    if (!reader) return std::unexpected(reader.error());
    std::string data;
    std::vector<unsigned char> buffer(buffer_size);
    for (;;) {
        auto got = reader->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return data;
        data.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

inline std::string sha256_hex(const std::string& data) {
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.finish_hex();
}

inline std::expected<std::size_t, std::string> find_entry(const Archive& archive, const std::string& name) {
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        if (archive.info(i).name == name) return i;
    }
    return std::unexpected("no entry named " + name);
}

}  // namespace vdk::zip::test
