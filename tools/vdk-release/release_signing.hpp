#pragma once
// Signing a release: each manifest gets a "serial" (and, when asked, an
// "expires" time) and a signature file beside it with one Ed25519 signature
// per key over the manifest's exact bytes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "version_check/release_key.hpp"

namespace vdk::release {

struct SigningOptions {
    std::vector<std::filesystem::path> key_files;
    std::optional<std::uint64_t> serial;
    std::optional<unsigned> expires_in_days;
};

// --sign-key (repeatable), --serial, --expires-in.
void add_signing_options(CLI::App& app, SigningOptions& options);

class ManifestSigner {
public:
    // Every key must be an Ed25519 private key in PEM; the error names the
    // file and why it is refused. `now` gives the default serial (Unix time)
    // and the start of --expires-in.
    static std::expected<ManifestSigner, std::string> load(const SigningOptions& options,
                                                           std::chrono::sys_seconds now);

    // Adds "serial" and, with an expiry, "expires" to a manifest.
    void stamp(nlohmann::ordered_json& manifest) const;
    // The serial every manifest of this release is stamped with.
    std::uint64_t serial() const { return serial_; }
    // The signature file for exactly these manifest bytes.
    std::expected<std::string, std::string> signature_file(std::string_view manifest) const;

private:
    struct Key {
        EvpPkey key;
        std::string id;
    };
    std::vector<Key> keys_;
    std::uint64_t serial_ = 0;
    std::optional<std::string> expires_;
};

// Nothing without --sign-key (then --serial and --expires-in are refused).
std::expected<std::shared_ptr<const ManifestSigner>, std::string> make_signer(const SigningOptions& options);

}  // namespace vdk::release
