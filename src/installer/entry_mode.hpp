#pragma once
// Modes recorded in an archive come from a download. The install gets read,
// write and execute bits only (no set-id or sticky bits), and only those the
// user's file-creation mask allows, as tar and unzip give a normal user, so a
// link entry's 0777 or a careless 0666 never becomes a file others can change.
#include <sys/types.h>

namespace vdk {

constexpr mode_t entry_permissions(mode_t recorded, mode_t umask) { return recorded & 0777 & ~umask; }

}  // namespace vdk
