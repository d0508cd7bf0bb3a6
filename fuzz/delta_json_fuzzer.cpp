// Reads arbitrary bytes as a delta's delta.json and as its tree.list, and
// writes back what reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document_fuzzers.hpp"
#include "incremental/delta_description.hpp"
#include "incremental/tree_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vdk::fuzz::round_trip(text, vdk::parse_delta_description, vdk::delta_description_text);
    vdk::fuzz::round_trip(text, vdk::parse_tree_listing, vdk::tree_listing_text);
    return 0;
}
