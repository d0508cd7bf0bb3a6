#pragma once
// The process-wide log: launcher.log in the install root, truncated at every
// start and written one whole line per write; standard output (coloured
// unless NO_COLOR, filtered by VDK_LOG) when that file cannot be created or is
// not a regular file (a FIFO, a device, a folder).
namespace vdk {

// Throws Fatal when no logger can be installed.
void init_logging();

}  // namespace vdk
