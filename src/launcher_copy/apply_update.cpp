#include "launcher_copy/apply_update.hpp"

#include <sys/stat.h>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "launcher_copy/re_exec.hpp"
#include "launcher_copy/running_executable.hpp"

namespace vdk {

std::string apply_launcher_update(const std::filesystem::path& staging) {
    auto executable = running_executable();
    if (!executable) return "Cannot determine current exe: " + executable.error();

    log::get(log::SELF_UPDATE).info("Self-update: new={} current={}", display(staging),
                                    display(*executable));
    // Without the execute bits the exec below fails; the rename still stands,
    // so the attempt is worth making even if chmod did not work.
    (void)::chmod(staging.c_str(), 0755);

    // One rename: the running image stays mapped, the path names the new
    // file, whose bytes reach the disk before the name does.
    if (auto moved = move_file_atomically(staging, *executable); !moved) {
        return "Cannot replace launcher binary: " + moved.error();
    }
    return re_exec(*executable);
}

}  // namespace vdk
