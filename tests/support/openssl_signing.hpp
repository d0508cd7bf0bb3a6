#pragma once
// Signs the way a release engineer could by hand, with the openssl command
// line, so the launcher's checks are tested against an independent signer.
// The keys are the test keys the build makes (test-release-keys/): "first"
// and "second" are built into vellora-vdk-client-keyed, "stranger" is not.
#include <filesystem>
#include <string>
#include <vector>

namespace vdk::test {

std::filesystem::path test_private_key(const std::string& name);
std::filesystem::path test_public_key(const std::string& name);

// SHA-256 of the key's DER SubjectPublicKeyInfo, as lowercase hex.
std::string openssl_key_id(const std::string& name);
// The 64 raw signature bytes over the file's exact bytes.
std::string openssl_sign(const std::filesystem::path& message, const std::string& name);
// A signature file with one entry per key, written beside `manifest` as
// <manifest>.sig.
void write_openssl_signature_file(const std::filesystem::path& manifest, const std::vector<std::string>& names);

// Runs openssl with `arguments`; fails the test unless it succeeds.
std::string run_openssl(const std::vector<std::string>& arguments);

}  // namespace vdk::test
