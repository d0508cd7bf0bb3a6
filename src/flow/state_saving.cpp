#include "flow/state_saving.hpp"

#include "common/log.hpp"

namespace vdk {

void save_state_or_warn(const LocalState& state, const std::filesystem::path& state_file,
                        const FileSystemCalls& calls) {
    // A save that fails after a swap leaves the file naming the release
    // before; tried once more (each try writes a fresh file), one passing
    // fault costs nothing.
    auto saved = save_local_state(state, state_file, calls);
    if (!saved) saved = save_local_state(state, state_file, calls);
    if (!saved) log::get(log::MAIN).warn("Cannot save state: {}", saved.error());
}

}  // namespace vdk
