// Applies arbitrary bytes as a delta file to an installed release whose
// links lead out of it, bound to whatever tree its delta.json names (so
// inputs get past that check). Nothing outside the component is written,
// and a refused delta leaves the installed release as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document_fuzzers.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/delta_install.hpp"
#include "sandbox.hpp"
#include "zip/zip_archive.hpp"

namespace {

// The tree the input's delta.json names, or nothing.
std::string named_tree(const std::filesystem::path& file) {
    auto archive = vdk::zip::Archive::open(file);
    if (!archive || archive->entry_count() == 0) return {};
    auto reader = archive->entry(0);
    if (!reader) return {};
    std::string text;
    std::array<unsigned char, 4096> buffer;
    while (text.size() < (1u << 20)) {
        auto got = reader->read(buffer);
        if (!got || *got == 0) break;
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    auto description = vdk::parse_delta_description(text);
    return description ? description->tree : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vdk::fuzz::Sandbox sandbox;
    sandbox.lay_release();
    const std::vector<std::string> before = vdk::fuzz::describe(sandbox.target());
    sandbox.write_input(data, size);

    const vdk::DeltaSourceFile delta{sandbox.input(), named_tree(sandbox.input()), {}};
    auto installed = vdk::install_archive_by_delta(delta, sandbox.target(), sandbox.root(), vdk::ArchiveFormat::Zip);

    sandbox.check();
    if (!installed && vdk::fuzz::describe(sandbox.target()) != before) vdk::fuzz::fail("a refused delta changed the release");
    return 0;
}
