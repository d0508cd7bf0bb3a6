#pragma once
// Programs in a component are known by their first bytes, whatever mode the
// archive recorded for them.
#include <sys/types.h>

#include <array>

namespace vdk {

// The mode a program gets, replacing the recorded one.
inline constexpr mode_t PROGRAM_MODE = 0755;

// Whether a file starting with these bytes is a program: ELF, Mach-O
// (universal, 32/64-bit little-endian, 64-bit big-endian) or a "#!" script.
bool starts_like_a_program(const std::array<unsigned char, 4>& head);

}  // namespace vdk
