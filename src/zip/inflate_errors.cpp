/*
 * Turns isal_inflate status codes into short phrases that a caller appends to its own message, as
 * DeflateDecoder does after "deflate data error: ".
 */
#include "zip/inflate_errors.hpp"

#include <isa-l/igzip_lib.h>

namespace vdk::zip {

std::string inflate_error_text(int status) {
    switch (status) {
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INVALID_WRAPPER:
            return "incorrect header";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check (CRC-32 or length in the trailer)";
        case ISAL_NEED_DICT:
            return "a preset dictionary is needed";
        // The number stays in the text so that statuses without a phrase can still be told apart.
        default:
            return "invalid data (code " + std::to_string(status) + ")";
    }
}

}  // namespace vdk::zip
