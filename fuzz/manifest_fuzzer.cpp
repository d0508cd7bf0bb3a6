// Feeds arbitrary bytes to what a launcher reads of a signed release: the
// input up to its first NUL byte is a manifest, the rest its signature file.
// Both manifest decoders, the signed fields (serial, expiry, the launcher
// serial a release names), the components' path checks, the signature
// file's reader and the signature check against a built-in key all see the
// bytes. Besides crashes and sanitizer reports, a signature file that reads
// must read back the same after it is written out again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "version_check/manifest.hpp"
#include "version_check/release_trust.hpp"
#include "version_check/signature_file.hpp"
#include "version_check/signed_metadata.hpp"
#include "version_check/version_check.hpp"

namespace {

// A public key made for this fuzzer alone; its private half was never kept,
// so no input can carry a valid signature, but every input whose key id
// names it reaches the verification itself.
constexpr std::string_view FUZZ_KEY =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAcacSLZZPXPoEv8GeMUgB5c5FSlEslaXIZx+8ueIJpBY=\n"
    "-----END PUBLIC KEY-----\n";

const vdk::ReleaseTrust& trust() {
    static const vdk::ReleaseTrust built = [] {
        const std::string_view keys[] = {FUZZ_KEY};
        return vdk::ReleaseTrust::from_pems(keys);
    }();
    return built;
}

void check_release(std::string_view manifest) {
    auto release = vdk::parse_version_manifest(manifest);
    if (!release) return;
    for (const auto& [platform, entry] : release->platforms) {
        for (const vdk::ComponentManifest& component : entry.components) (void)vdk::check_component_usable(component);
    }
    (void)vdk::named_launcher_serial(manifest);
}

void check_signed_fields(std::string_view manifest) {
    const auto now = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000));
    auto serial = vdk::check_signed_metadata(manifest, std::uint64_t{42}, now);
    (void)vdk::check_signed_metadata(manifest, std::nullopt, now);
    auto named = vdk::named_launcher_serial(manifest);
    if (serial && named) (void)vdk::check_launcher_serial(*serial, *named);
}

void check_signature_file(std::string_view manifest, std::string_view signature_file) {
    auto signatures = vdk::parse_signature_file(signature_file);
    if (signatures) {
        auto again = vdk::parse_signature_file(vdk::render_signature_file(*signatures));
        if (!again || *again != *signatures) std::abort();
    }
    (void)trust().check_signature(manifest, signature_file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view manifest = input.substr(0, split);
    const std::string_view signature_file = split == std::string_view::npos ? "" : input.substr(split + 1);
    check_release(manifest);
    if (vdk::parse_launcher_manifest(manifest) || vdk::parse_version_manifest(manifest)) check_signed_fields(manifest);
    check_signature_file(manifest, signature_file);
    return 0;
}
