#pragma once
#include <sys/types.h>

namespace vdk {

// The process's file-creation mask, read without changing it. umask(2) can
// only be read by setting it, and for that moment every other thread would
// create its files with the temporary mask; /proc/self/status shows it
// instead. Where that is unreadable, 022 is taken: nothing group- or
// world-writable.
mode_t process_umask();

}  // namespace vdk
