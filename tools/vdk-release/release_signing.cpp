/*
 * Loads Ed25519 private keys and uses them to sign the release manifests. The options are bound to
 * the command line first, and make_signer turns them into one immutable ManifestSigner, or into a
 * null pointer when no key was given. For each manifest the caller first has stamp add the serial
 * and expiry, then serializes it, and passes that exact text to signature_file. Stamping after
 * serializing would leave those fields out of the signed bytes.
 */
#include "tools/vdk-release/release_signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/base64.hpp"
#include "common/openssl_handles.hpp"
#include "common/read_file.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "version_check/signature_file.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

// Never asks for a pass phrase on the terminal: an encrypted key is refused.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// Every failure names the key file, since several can be given. The memory BIO reads from `pem`,
// which therefore has to live until the key has been parsed.
std::expected<EvpPkey, std::string> load_private_key(const fs::path& file) {
    const std::string name = "signing key " + display(file);
    auto pem = read_small_file(file);
    if (!pem) return std::unexpected("Cannot read " + name + ": " + pem.error());
    BioHandle bio = memory_bio(*pem);
    if (!bio) return std::unexpected("Cannot read " + name + ": " + openssl_error_text());
    EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &no_pass_phrase, nullptr));
    if (!key) return std::unexpected(name + " is not a private key in PEM without a pass phrase: " + openssl_error_text());
    // Other key types are turned away here because signature_file relies on Ed25519: it names no
    // digest and uses a buffer of that signature's fixed size.
    if (!is_ed25519(key.get())) {
        return std::unexpected(name + " is not an Ed25519 key (make one with: openssl genpkey -algorithm ed25519)");
    }
    return key;
}

}  // namespace

// CLI11 keeps references into `options`, so the object must outlive the parse. A key file that
// does not exist or a day count that is not positive already fails during parsing.
void add_signing_options(CLI::App& app, SigningOptions& options) {
    app.add_option("--sign-key", options.key_files,
                   "Ed25519 private key (PEM) to sign both manifests with; repeatable.\n"
                   "Writes version.json.sig and launcher-version.json.sig beside them")
        ->check(CLI::ExistingFile);
    app.add_option("--serial", options.serial,
                   "Serial of a signed release (default: the current Unix time); launchers\n"
                   "refuse a serial lower than one they have accepted");
    app.add_option("--expires-in", options.expires_in_days,
                   "Signed manifests expire this many days from now")
        ->check(CLI::PositiveNumber);
}

// One unusable key fails the whole load, so a release is never signed with only some of the keys
// asked for.
std::expected<ManifestSigner, std::string> ManifestSigner::load(const SigningOptions& options,
                                                                std::chrono::sys_seconds now) {
    ManifestSigner signer;
    for (const auto& file : options.key_files) {
        auto key = load_private_key(file);
        if (!key) return std::unexpected(key.error());
        auto id = release_key_id(key->get());
        if (!id) return std::unexpected(id.error());
        signer.keys_.push_back({std::move(*key), std::move(*id)});
    }
    // An explicit serial wins. The default is the seconds since the Unix epoch, so a release made
    // a minute later gets a serial 60 higher, as long as the clock is right.
    signer.serial_ = options.serial.value_or(static_cast<std::uint64_t>(now.time_since_epoch().count()));
    if (options.expires_in_days) {
        // Counts from the same `now` as the default serial: 30 days adds 2,592,000 seconds.
        signer.expires_ = format_rfc3339_utc(now + std::chrono::days(*options.expires_in_days));
    }
    return signer;
}

// The serial is fixed at load, so both manifests of a release carry the same one. Without
// --expires-in the "expires" key is left out.
void ManifestSigner::stamp(nlohmann::ordered_json& manifest) const {
    manifest["serial"] = serial_;
    if (expires_) manifest["expires"] = *expires_;
}

std::expected<std::string, std::string> ManifestSigner::signature_file(std::string_view manifest) const {
    std::vector<ManifestSignature> signatures;
    // Each key signs the same bytes on its own, and the signatures keep the order of the
    // --sign-key options. A failure with any key discards them all.
    for (const Key& key : keys_) {
        MdCtxHandle ctx(EVP_MD_CTX_new());
        unsigned char signature[ED25519_SIGNATURE_SIZE];
        // Goes in as the room in the buffer and comes back as the number of bytes written, which
        // is what gets encoded below.
        std::size_t length = sizeof signature;
        // Ed25519 hashes internally: no digest is named.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(manifest.data()),
                           manifest.size()) != 1) {
            return std::unexpected("Cannot sign: " + openssl_error_text());
        }
        signatures.push_back({key.id, base64_encode({signature, length})});
    }
    return render_signature_file(signatures);
}

// A null pointer is a success and means "do not sign". A serial or expiry without a key is refused
// instead of ignored, because unsigned manifests are never stamped and the option would have no
// effect.
std::expected<std::shared_ptr<const ManifestSigner>, std::string> make_signer(const SigningOptions& options) {
    if (options.key_files.empty()) {
        if (options.serial || options.expires_in_days) {
            return std::unexpected(std::string("--serial and --expires-in need --sign-key"));
        }
        return nullptr;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto signer = ManifestSigner::load(options, now);
    if (!signer) return std::unexpected(signer.error());
    return std::make_shared<const ManifestSigner>(std::move(*signer));
}

}  // namespace vdk::release
