#pragma once
// What the document fuzzers share: a document that reads is written again
// and must read back as the same value, so the writer and the reader agree
// on everything the reader accepts.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vdk::fuzz {

// Stops the run with a message libFuzzer keeps beside the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
    auto first = parse(text);
    if (!first) return;
    const auto written = write(*first);
    auto second = parse(written);
    if (!second) fail("what was written does not read");
    if (!(*second == *first)) fail("what was written reads as another value");
}

}  // namespace vdk::fuzz
