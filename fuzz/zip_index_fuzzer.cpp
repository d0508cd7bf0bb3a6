// Reads arbitrary bytes as a ZIP index (the document a differential update
// fetches first) and writes back what reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document_fuzzers.hpp"
#include "incremental/zip_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vdk::fuzz::round_trip(text, vdk::parse_zip_index, vdk::zip_index_text);
    return 0;
}
