#include "self_update/apply_update.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/log.hpp"
#include "common/text.hpp"
#include "self_update/re_exec.hpp"
#include "self_update/running_executable.hpp"

namespace vdk {

std::string apply_launcher_update(const std::filesystem::path& staging) {
    auto executable = running_executable();
    if (!executable) return "Cannot determine current exe: " + executable.error();

    log::get(log::SELF_UPDATE).info("Self-update: new={} current={}", display(staging),
                                    display(*executable));
    // Without the execute bits the exec below fails; the rename still stands,
    // so the attempt is worth making even if chmod did not work.
    (void)::chmod(staging.c_str(), 0755);

    // One rename: the running image stays mapped, the path names the new file.
    if (std::rename(staging.c_str(), executable->c_str()) != 0) {
        return "Cannot replace launcher binary: " + os_error_text(errno);
    }
    return re_exec(*executable);
}

}  // namespace vdk
