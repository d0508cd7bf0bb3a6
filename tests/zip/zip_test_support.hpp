#pragma once
// Shared by the ZIP reader tests: payloads and reading whole entries; the
// fixture tools and digests are the test support's.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "support/digest.hpp"
#include "support/run_tool.hpp"
#include "zip/zip_archive.hpp"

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

using vdk::test::run_tool;
using vdk::test::sha256_hex;

inline std::filesystem::path fixture_writer() {
    return std::filesystem::path(VDK_SOURCE_DIR) / "tests/zip/write_fixture.py";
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

inline std::expected<std::size_t, std::string> find_entry(const Archive& archive, const std::string& name) {
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        if (archive.info(i).name == name) return i;
    }
    return std::unexpected("no entry named " + name);
}

}  // namespace vdk::zip::test
