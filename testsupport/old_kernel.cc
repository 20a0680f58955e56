// Runs a program as it would run on Linux 3.2, the oldest kernel that the C
// library (glibc 2.36) supports: a seccomp filter answers ENOSYS to every
// system call in the table below, which the program, the C library or the
// processes of a run may make and which Linux 3.2 does not have. With
// --without-proc, also in a mount namespace of its own where /proc is not
// mounted, as in an early-boot installer.
//
//   old-kernel [--without-proc] PROGRAM [ARGUMENT...]
//
// PROGRAM is a path. Where the namespace or the filter cannot be had (no
// privilege for it, or an emulator that refuses a guest's filter), it exits 125
// with the reason on standard error; the tests skip with that reason.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCannotSetUp = 125;

struct NewerCall {
  unsigned number;
  const char* name;
  const char* since;  // the Linux release that brought it
};

// The calls came from `strace -f` of install-complete with a stand-in dialog
// (a shell script) and of shell-run starting the test child, on x86_64 (marked
// "seen") and as armhf code under `qemu-arm -strace` ("arm"), glibc 2.36 both.
// On armhf glibc tries the 64-bit time calls and statx first, and falls back to
// the older calls on ENOSYS. A few more that the C library has wrappers or
// fallbacks for are in, so that a later use of one meets the old kernel too.
//
//   call                      since  who makes it
//   close_range               5.9    a child's start (seen, arm)
//   clone3                    5.3    pthread_create (seen; qemu-arm lacks it)
//   rseq                      4.18   the C library's start-up, every thread (seen)
//   getrandom                 3.17   malloc's first use, for its tcache key (seen, arm)
//   statx                     4.11   stat() and fstatat() of 32-bit glibc (arm)
//   faccessat2                5.8    faccessat() with flags
//   openat2                   5.6    -
//   pidfd_open/_send_signal/  5.3, 5.1, 5.6  the C library's pidfd wrappers
//     _getfd
//   clock_gettime64 and the   5.1    32-bit glibc's time calls: clock_gettime,
//     other *_time64 calls           nanosleep, futexes (arm); select, ppoll, timers
//   memfd_create              3.17   -
//   execveat                  3.19   fexecve()
//   renameat2                 3.15   renameat2()
//   copy_file_range           4.5    copy_file_range()
//   preadv2, pwritev2         4.6    preadv2(), pwritev2()
//   membarrier                4.3    -
//   mlock2                    4.4    mlock2()
//   pkey_*                    4.9    the C library's pkey wrappers
//   io_pgetevents             4.18   -
//   epoll_pwait2              5.11   epoll_pwait2()
//   futex_waitv               5.16   -
//   sched_setattr/_getattr    3.14   -
//   seccomp                   3.17   (the filter itself is installed by prctl, from 3.5)
//   fchmodat2                 6.6    fchmodat() with flags, in later C libraries
//
// On x86_64 the 64-bit time calls do not exist (time_t is 64 bits there):
// each entry is in only where the architecture's headers number it.
const NewerCall kNewerCalls[] = {
#ifdef __NR_close_range
    {__NR_close_range, "close_range", "5.9"},
#endif
#ifdef __NR_clone3
    {__NR_clone3, "clone3", "5.3"},
#endif
#ifdef __NR_rseq
    {__NR_rseq, "rseq", "4.18"},
#endif
#ifdef __NR_getrandom
    {__NR_getrandom, "getrandom", "3.17"},
#endif
#ifdef __NR_statx
    {__NR_statx, "statx", "4.11"},
#endif
#ifdef __NR_faccessat2
    {__NR_faccessat2, "faccessat2", "5.8"},
#endif
#ifdef __NR_openat2
    {__NR_openat2, "openat2", "5.6"},
#endif
#ifdef __NR_pidfd_open
    {__NR_pidfd_open, "pidfd_open", "5.3"},
#endif
#ifdef __NR_pidfd_send_signal
    {__NR_pidfd_send_signal, "pidfd_send_signal", "5.1"},
#endif
#ifdef __NR_pidfd_getfd
    {__NR_pidfd_getfd, "pidfd_getfd", "5.6"},
#endif
#ifdef __NR_clock_gettime64
    {__NR_clock_gettime64, "clock_gettime64", "5.1"},
    {__NR_clock_settime64, "clock_settime64", "5.1"},
    {__NR_clock_adjtime64, "clock_adjtime64", "5.1"},
    {__NR_clock_getres_time64, "clock_getres_time64", "5.1"},
    {__NR_clock_nanosleep_time64, "clock_nanosleep_time64", "5.1"},
    {__NR_timer_gettime64, "timer_gettime64", "5.1"},
    {__NR_timer_settime64, "timer_settime64", "5.1"},
    {__NR_timerfd_gettime64, "timerfd_gettime64", "5.1"},
    {__NR_timerfd_settime64, "timerfd_settime64", "5.1"},
    {__NR_utimensat_time64, "utimensat_time64", "5.1"},
    {__NR_pselect6_time64, "pselect6_time64", "5.1"},
    {__NR_ppoll_time64, "ppoll_time64", "5.1"},
    {__NR_io_pgetevents_time64, "io_pgetevents_time64", "5.1"},
    {__NR_recvmmsg_time64, "recvmmsg_time64", "5.1"},
    {__NR_mq_timedsend_time64, "mq_timedsend_time64", "5.1"},
    {__NR_mq_timedreceive_time64, "mq_timedreceive_time64", "5.1"},
    {__NR_semtimedop_time64, "semtimedop_time64", "5.1"},
    {__NR_rt_sigtimedwait_time64, "rt_sigtimedwait_time64", "5.1"},
    {__NR_futex_time64, "futex_time64", "5.1"},
    {__NR_sched_rr_get_interval_time64, "sched_rr_get_interval_time64", "5.1"},
#endif
#ifdef __NR_memfd_create
    {__NR_memfd_create, "memfd_create", "3.17"},
#endif
#ifdef __NR_execveat
    {__NR_execveat, "execveat", "3.19"},
#endif
#ifdef __NR_renameat2
    {__NR_renameat2, "renameat2", "3.15"},
#endif
#ifdef __NR_copy_file_range
    {__NR_copy_file_range, "copy_file_range", "4.5"},
#endif
#ifdef __NR_preadv2
    {__NR_preadv2, "preadv2", "4.6"},
    {__NR_pwritev2, "pwritev2", "4.6"},
#endif
#ifdef __NR_membarrier
    {__NR_membarrier, "membarrier", "4.3"},
#endif
#ifdef __NR_mlock2
    {__NR_mlock2, "mlock2", "4.4"},
#endif
#ifdef __NR_pkey_mprotect
    {__NR_pkey_mprotect, "pkey_mprotect", "4.9"},
    {__NR_pkey_alloc, "pkey_alloc", "4.9"},
    {__NR_pkey_free, "pkey_free", "4.9"},
#endif
#ifdef __NR_io_pgetevents
    {__NR_io_pgetevents, "io_pgetevents", "4.18"},
#endif
#ifdef __NR_epoll_pwait2
    {__NR_epoll_pwait2, "epoll_pwait2", "5.11"},
#endif
#ifdef __NR_futex_waitv
    {__NR_futex_waitv, "futex_waitv", "5.16"},
#endif
#ifdef __NR_sched_setattr
    {__NR_sched_setattr, "sched_setattr", "3.14"},
    {__NR_sched_getattr, "sched_getattr", "3.14"},
#endif
#ifdef __NR_seccomp
    {__NR_seccomp, "seccomp", "3.17"},
#endif
#ifdef __NR_fchmodat2
    {__NR_fchmodat2, "fchmodat2", "6.6"},
#endif
};

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEL__)
constexpr unsigned kArchitecture = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#else
// cppcheck-suppress preprocessorErrorDirective
#error "the seccomp architecture of this target is not known here"
#endif

[[noreturn]] void CannotSetUp(const char* what) {
  const std::string message =
      std::string("old-kernel: cannot ") + what + ": " + std::strerror(errno) + "\n";
  // Whether it was written or not, the process ends (with fortify, glibc's
  // write warns of an unused result even cast to void).
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(kCannotSetUp);
}

sock_filter Statement(unsigned short code, unsigned value) {
  return sock_filter{code, 0, 0, value};
}

sock_filter Jump(unsigned short code, unsigned value, unsigned char if_true,
                 unsigned char if_false) {
  return sock_filter{code, if_true, if_false, value};
}

// ENOSYS for each call of the table, made through this architecture's own
// calling convention; everything else goes through. (Another convention, such
// as i386 calls from an x86_64 program, is not what the table is about.)
std::vector<sock_filter> Filter() {
  std::vector<sock_filter> program;
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const NewerCall& call : kNewerCalls) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, call.number, 0, 1));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
  }
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

void InstallFilter() {
  std::vector<sock_filter> filter = Filter();
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) CannotSetUp("set no_new_privs");
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    CannotSetUp("install the seccomp filter");
  }
}

// /proc goes with everything mounted below it, in this process's own mount
// namespace only; a /proc mounted more than once comes off each time.
void UnmountProc() {
  if (::unshare(CLONE_NEWNS) != 0) CannotSetUp("make a mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    CannotSetUp("make the mounts private");
  }
  if (::umount2("/proc", MNT_DETACH) != 0) CannotSetUp("unmount /proc");
  while (::umount2("/proc", MNT_DETACH) == 0) {
  }
  if (::access("/proc/self", F_OK) == 0) {
    errno = EEXIST;
    CannotSetUp("hide /proc/self");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool without_proc = argc > 1 && std::strcmp(argv[1], "--without-proc") == 0;
  if (without_proc) ++first;
  if (first >= argc) {
    errno = EINVAL;
    CannotSetUp("run: no program given");
  }
  if (without_proc) UnmountProc();
  InstallFilter();
  ::execv(argv[first], argv + first);
  std::perror(argv[first]);
  return 127;
}
