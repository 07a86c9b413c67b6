#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>

// How much room writes must leave on the share's disk, so that filling it up is refused
// before the system and other users run out of space.
namespace nimb::fs {

// The free space every write of ours leaves: the setting upload.reserve (1 GiB unless set).
// NIMB_UPLOAD_RESERVE_BYTES in the environment overrides it (for tests: a disk cannot be
// filled there).
std::uint64_t uploadReserve();

// Bytes that an unprivileged writer may still use on the file system of `fd`; nullopt when
// the system does not say.
std::optional<std::uint64_t> freeBytes(int fd);

// Whether `size` more bytes written on the file system of `fd` would leave less than
// `reserve` free (an unknown free space never refuses).
bool wouldBreachReserve(int fd, std::uint64_t size, std::uint64_t reserve);

}  // namespace nimb::fs
