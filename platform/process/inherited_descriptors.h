#pragma once

// Keeps the descriptors that this process inherited without close-on-exec out
// of the programs it starts, on every kernel the C library supports. The
// project's own descriptors are close-on-exec from birth, so those inherited
// ones are the only strays a child could get.
namespace platform {

// Whether the kernel has close_range (Linux 5.9), through which the C library
// closes a child's descriptors cheaply. Asked of the kernel once a process.
bool KernelClosesRanges();

// An upper bound of this process's descriptor table: a power of two, at least
// 64, above every slot the table has and below twice its size. Needs neither
// close_range nor /proc. Returns 0 and sets `bound`, or the errno.
[[nodiscard]] int DescriptorTableBound(int& bound);

// Marks every open descriptor numbered `first` or above close-on-exec, also in
// the caller; needs neither close_range nor /proc. Returns 0 or the errno.
[[nodiscard]] int MarkCloseOnExecFrom(int first);

}  // namespace platform
