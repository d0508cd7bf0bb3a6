#include "installer/zip/decoder.hpp"

namespace vdk::zip {

std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(std::uint16_t method,
                                                                  std::uint64_t uncompressed_size) {
    (void)uncompressed_size;
    switch (method) {
        case 0: return make_stored_decoder();
        case 8: return make_deflate_decoder();
        default: return std::unexpected("unsupported compression method " + std::to_string(method));
    }
}

}  // namespace vdk::zip
