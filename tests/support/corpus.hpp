#pragma once
// The archive corpus (archives from other readers' test suites, with the
// outcome each suite expects) is not part of the repository: CI puts the
// shared folder beside the checkout, and VDK_SHARED_DIR names it when it lives
// elsewhere. Without it the corpus tests skip with one line saying how to run
// them, so a fresh clone tests green.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vdk::test {

inline std::filesystem::path corpus_archives_dir() {
    const char* overridden = std::getenv("VDK_SHARED_DIR");
    const std::filesystem::path shared =
        overridden != nullptr && *overridden != '\0' ? std::filesystem::path(overridden)
                                                     : std::filesystem::path(VDK_SHARED_DIR);
    return shared / "corpus" / "archives";
}

// Empty when the corpus is there; otherwise the line a skipped test prints.
inline std::string corpus_missing_reason() {
    const std::filesystem::path dir = corpus_archives_dir();
    std::error_code ignored;
    if (std::filesystem::is_regular_file(dir / "expected.json", ignored)) return {};
    return "skipped: no archive corpus at " + dir.string() +
           " (set VDK_SHARED_DIR to the folder that holds corpus/archives to run it)";
}

}  // namespace vdk::test

// Ends the calling test as skipped when the corpus is missing.
#define VDK_SKIP_WITHOUT_CORPUS()                                                      \
    do {                                                                               \
        if (const std::string vdk_why = ::vdk::test::corpus_missing_reason(); !vdk_why.empty()) \
            GTEST_SKIP() << vdk_why;                                                   \
    } while (false)
