// Installs arbitrary bytes, gzipped, as a tar.gz component over an
// installed release whose links lead out of it. Whatever the archive holds,
// nothing outside the component is written, and a failed install leaves
// nothing behind and the installed release as it was.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document_fuzzers.hpp"
#include "installer/install.hpp"
#include "sandbox.hpp"

namespace {

std::string gzipped(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) vdk::fuzz::fail("no deflate");
    std::string out(deflateBound(&stream, size) + 64, '\0');
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) vdk::fuzz::fail("deflate did not end");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vdk::fuzz::Sandbox sandbox;
    sandbox.lay_release();
    const std::vector<std::string> before = vdk::fuzz::describe(sandbox.target());
    const std::string archive = gzipped(data, size);
    sandbox.write_input(archive.data(), archive.size());
    const std::filesystem::path input = sandbox.input().native() + ".tar.gz";
    std::filesystem::rename(sandbox.input(), input);

    auto installed = vdk::install_archive(input, sandbox.target(), sandbox.root());

    std::filesystem::rename(input, sandbox.input());
    sandbox.check();
    if (!installed && vdk::fuzz::describe(sandbox.target()) != before) vdk::fuzz::fail("a failed install changed the release");
    return 0;
}
