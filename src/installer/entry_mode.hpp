#pragma once
// Modes recorded in an archive come from a download. The install gets read,
// write and execute bits only (no set-id or sticky bits), and only those the
// user's file-creation mask allows, as tar and unzip give a normal user, so a
// link entry's 0777 or a careless 0666 never becomes a file others can change.
// Every way of installing (ZIP, tar.gz, differential, delta) asks here, so a
// release built by any of them has the modes a full install gives.
#include <sys/types.h>

#include <optional>

#include "installer/program_signature.hpp"

namespace vdk {

constexpr mode_t entry_permissions(mode_t recorded, mode_t umask) { return recorded & 0777 & ~umask; }

// The mode an entry has while it is installed: one its owner can read (a
// folder also enter and fill), so the flush can open it. An entry whose
// final mode differs gets that mode after the flush has waited.
constexpr mode_t mode_while_installing(mode_t final_mode, bool folder) {
    return final_mode | (folder ? 0700 : 0400);
}

// A file's mode: the recorded one within the umask, or a new file's 0666
// less the umask when none is recorded. A program unpacked from a tar.gz
// (`tar_program`: the format is tar.gz and the file starts like a program)
// gets PROGRAM_MODE whatever it records.
constexpr mode_t file_mode(std::optional<mode_t> recorded, mode_t umask, bool tar_program = false) {
    if (tar_program) return PROGRAM_MODE;
    return recorded ? entry_permissions(*recorded, umask) : (0666 & ~umask);
}

// A folder's mode: the recorded one within the umask, or 0777 less the umask.
constexpr mode_t folder_mode(std::optional<mode_t> recorded, mode_t umask) {
    return recorded ? entry_permissions(*recorded, umask) : (0777 & ~umask);
}

}  // namespace vdk
