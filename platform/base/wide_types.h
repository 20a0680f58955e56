#pragma once

// The build defines _FILE_OFFSET_BITS=64 and _TIME_BITS=64 for every target.
// On a 32-bit target without them, stat() fails with EOVERFLOW for a file
// whose inode number or size needs more than 32 bits (overlayfs over squashfs,
// btrfs, XFS, NFS: where installers run), and times end in January 2038.
// Every program of the project includes this header (through fd.h, or by
// itself), so a build that lost the definitions stops here.

#include <sys/types.h>

#include <ctime>

static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(ino_t) == 8, "ino_t must be 64 bits: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(std::time_t) == 8, "time_t must be 64 bits: build with _TIME_BITS=64");
