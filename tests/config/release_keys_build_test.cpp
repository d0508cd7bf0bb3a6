// The build's check of the release keys it embeds (cmake/write_release_keys.cmake,
// run by every keyed build as it writes the keys' source): keys are compared
// as keys, by the SHA-256 of their DER, so two PEM texts of one key are one
// key given twice and the build stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/param_name.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Another PEM text of the key in `pem`: the last base64 digit before the
// padding carries two bits no byte uses, and flipping one of them changes
// the text but not the DER it decodes to.
std::string re_encoded(const std::string& pem) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = pem;
    const auto padding = text.find('=');
    if (padding == std::string::npos || padding == 0) return text;
    char& last = text[padding - 1];
    last = digits[digits.find(last) ^ 1];
    return text;
}

// CMake wraps its messages; the words are compared, not the lines.
std::string one_line(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space) line += c;
        else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    return line;
}

// The same PEM text with its base64 broken into lines of 16 digits.
std::string rewrapped(const std::string& pem) {
    const auto begin = pem.find('\n') + 1;
    const auto end = pem.find("\n-----END");
    const std::string digits = pem.substr(begin, end - begin);
    std::string text = pem.substr(0, begin);
    for (std::size_t at = 0; at < digits.size(); at += 16) text += digits.substr(at, 16) + "\n";
    return text + pem.substr(end + 1);
}

struct KeysCase {
    std::string name;
    std::vector<std::string> keys;  // "first", "second", "first-re-encoded" or "first-rewrapped"
    int threshold;
    std::string refusal;  // empty: the keys' source is written
    friend void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseKeysWriter : public ::testing::Test {
protected:
    fs::path key_file(const std::string& name) {
        const std::string first = read_file(test_public_key("first"));
        const fs::path file = work_ / (name + ".pub");
        if (name == "first-re-encoded") {
            write_file(file, re_encoded(first));
        } else if (name == "first-rewrapped") {
            write_file(file, rewrapped(first));
        } else {
            return test_public_key(name);
        }
        return file;
    }

    ProcessResult write_keys(const std::vector<std::string>& names, int threshold) {
        std::string keys;
        for (const std::string& name : names) {
            if (!keys.empty()) keys += '|';
            keys += key_file(name).string();
        }
        return run_process({VDK_CMAKE_COMMAND, "-DKEYS=" + keys, "-DTHRESHOLD=" + std::to_string(threshold),
                            "-DOUT=" + out().string(), std::string("-DOPENSSL=") + VDK_OPENSSL_COMMAND, "-P",
                            std::string(VDK_SOURCE_DIR) + "/cmake/write_release_keys.cmake"});
    }

    fs::path out() const { return work_ / "generated" / "keys.cpp"; }

    TempDir work_;
};

class ReleaseKeysBuild : public ReleaseKeysWriter, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(ReleaseKeysBuild, RefusesOneKeyGivenTwiceHoweverItIsWritten) {
    const KeysCase& c = GetParam();
    const ProcessResult result = write_keys(c.keys, c.threshold);
    if (c.refusal.empty()) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(fs::exists(out()));
    } else {
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(one_line(result.err).find(c.refusal), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out()));
    }
    // Nothing of the check is left beside the source.
    EXPECT_FALSE(fs::exists(work_ / "generated" / "release-key-check.der"));
}

std::vector<KeysCase> keys_cases() {
    const std::string twice = " is a release key given twice (key id " + openssl_key_id("first") + ", as ";
    return {
        {"TwoDistinctKeys", {"first", "second"}, 2, ""},
        {"OneKeyAloneReEncoded", {"first-re-encoded"}, 1, ""},
        {"SameFileTwice", {"first", "first"}, 2, twice},
        {"TwoEncodingsOfOneKey", {"first", "first-re-encoded"}, 2, twice},
        {"TwoEncodingsOfOneKeyBesideAnother", {"second", "first-re-encoded", "first"}, 1, twice},
        {"OneKeyWrappedOtherwise", {"first-rewrapped", "first"}, 2, twice},
    };
}

INSTANTIATE_TEST_SUITE_P(Keys, ReleaseKeysBuild, ::testing::ValuesIn(keys_cases()), by_name);

// Keys are compared by what openssl makes of them: without it the build
// cannot check them and stops.
TEST_F(ReleaseKeysWriter, KeysWithoutTheOpensslCommandStopTheBuild) {
    const ProcessResult result =
        run_process({VDK_CMAKE_COMMAND, "-DKEYS=" + test_public_key("first").string(), "-DTHRESHOLD=1",
                     "-DOUT=" + out().string(), "-DOPENSSL=openssl-NOTFOUND", "-P",
                     std::string(VDK_SOURCE_DIR) + "/cmake/write_release_keys.cmake"});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(one_line(result.err).find("release keys are checked with the openssl command, which was not found"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out()));
}

TEST(ReleaseKeysBuildEncoding, TheReEncodedKeyIsAnotherTextOfTheSameDer) {
    const std::string pem = read_file(test_public_key("first"));
    TempDir work;
    write_file(work / "re-encoded.pub", re_encoded(pem));
    EXPECT_NE(read_file(work / "re-encoded.pub"), pem);
    EXPECT_EQ(run_openssl({"pkey", "-pubin", "-in", (work / "re-encoded.pub").string(), "-outform", "DER"}),
              run_openssl({"pkey", "-pubin", "-in", test_public_key("first").string(), "-outform", "DER"}));
}

}  // namespace
}  // namespace vdk::test
