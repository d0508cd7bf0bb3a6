/*
 * Makes and checks the random id kept in LocalState. A well-formed recorded id is reused
 * untouched; otherwise a new one is drawn, encoded by to_hex and stored in the state in memory
 * only, so the caller has to save it.
 */
#include "config/install_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/sha256.hpp"

namespace vdk {

namespace {

constexpr std::size_t ID_BYTES = 16;

}  // namespace

// Two digits per byte, 2 * 16 = 32; uppercase digits make an id malformed.
bool is_install_id(std::string_view text) { return is_lower_hex(text, 2 * ID_BYTES); }

std::string make_install_id() {
    std::array<unsigned char, ID_BYTES> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked, so each round requests only the remainder
        // and places it after what has arrived.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Without randomness every install would share one bucket: better no id at all.
        if (got <= 0) throw Fatal("Cannot read random bytes for the install id");
        filled += static_cast<std::size_t>(got);
    }
    return to_hex(bytes);
}

InstallIdUse ensure_install_id(LocalState& state) {
    if (state.install_id && is_install_id(*state.install_id)) return {*state.install_id, false};
    auto& log = log::get(log::MAIN);
    if (state.install_id) log.warn("Replacing the malformed install id in state.json");
    state.install_id = make_install_id();
    log.info("Made install id {}...", state.install_id->substr(0, 8));
    return {*state.install_id, true};
}

}  // namespace vdk
