/*
 * Makes key ids, signatures and signature files by running the openssl program, passing results
 * through files in temporary folders. write_openssl_signature_file ties the steps together: for
 * each key name it signs the manifest, derives the key's id and adds both to one JSON document.
 * The openssl runs go through run_openssl, which marks the test as failed on a non-zero exit but
 * still returns to its caller.
 */
#include "support/openssl_signing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "support/digest.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk::test {

namespace fs = std::filesystem;

fs::path test_private_key(const std::string& name) { return fs::path(VDK_TEST_KEYS_DIR) / (name + ".key"); }
fs::path test_public_key(const std::string& name) { return fs::path(VDK_TEST_KEYS_DIR) / (name + ".pub"); }

std::string run_openssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const ProcessResult result = run_process(argv, options);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void.
    // A run killed at the time limit fails here too, as its exit code is -1.
    EXPECT_EQ(result.exit_code, 0) << "openssl " << arguments[0] << ": " << result.err;
    return result.out;
}

std::string openssl_key_id(const std::string& name) {
    TempDir work;
    const fs::path der = work.path() / "key.der";
    // The id is a hash of the binary DER form, so the PEM file is converted first.
    run_openssl({"pkey", "-pubin", "-in", test_public_key(name).string(), "-outform", "DER", "-out", der.string()});
    return sha256_hex(read_file(der));
}

std::string openssl_sign(const fs::path& message, const std::string& name) {
    TempDir work;
    const fs::path signature = work.path() / "sig.bin";
    run_openssl({"pkeyutl", "-sign", "-rawin", "-inkey", test_private_key(name).string(), "-in", message.string(),
                 "-out", signature.string()});
    return read_file(signature);
}

void write_openssl_signature_file(const fs::path& manifest, const std::vector<std::string>& names) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : names) {
        const std::string raw = openssl_sign(manifest, name);
        // A view into raw, not a copy, so raw has to live until the encoding is done.
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
        list.push_back({{"keyid", openssl_key_id(name)}, {"sig", base64_encode(bytes)}});
    }
    // Appended to the full name: "version.json" becomes "version.json.sig".
    write_file(fs::path(manifest.string() + ".sig"), nlohmann::json{{"signatures", list}}.dump());
}

}  // namespace vdk::test
