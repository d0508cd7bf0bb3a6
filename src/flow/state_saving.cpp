#include "flow/state_saving.hpp"

#include "common/log.hpp"

namespace vdk {

void save_state_or_warn(const LocalState& state, const std::filesystem::path& state_file,
                        const FileSystemCalls& calls) {
    if (auto saved = save_local_state(state, state_file, calls); !saved) {
        log::get(log::MAIN).warn("Cannot save state: {}", saved.error());
    }
}

}  // namespace vdk
