#pragma once
// One decoding step of a liblzma stream, shared by the LZMA and XZ decoders.
#include <lzma.h>

#include <expected>
#include <span>
#include <string>

#include "zip/decoder.hpp"

namespace vdk::zip {

std::expected<DecodeStep, std::string> run_lzma(lzma_stream& stream, std::span<const unsigned char> in,
                                                bool input_ends, std::span<unsigned char> out, const char* what);

}  // namespace vdk::zip
