#pragma once
// Modes recorded in an archive come from a download. The install gets read,
// write and execute bits only (no set-id or sticky bits), and only those the
// user's file-creation mask allows, as tar and unzip give a normal user, so a
// link entry's 0777 or a careless 0666 never becomes a file others can change.
#include <sys/types.h>

namespace vdk {

constexpr mode_t entry_permissions(mode_t recorded, mode_t umask) { return recorded & 0777 & ~umask; }

// The mode an entry has while it is installed: one its owner can read (a
// folder also enter and fill), so the flush can open it. An entry whose
// final mode differs gets that mode after the flush has waited.
constexpr mode_t mode_while_installing(mode_t final_mode, bool folder) {
    return final_mode | (folder ? 0700 : 0400);
}

}  // namespace vdk
