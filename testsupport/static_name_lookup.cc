// Linked into the test programs of a static build only. GoogleTest can stream
// its results to a network address (--gtest_stream_result_to), which nothing
// here uses; its name lookup would bring in the C library's getaddrinfo,
// which in a static program needs at run time the shared libraries of the
// very glibc it was linked with, and makes the linker warn so. This lookup
// resolves no name, and so the C library's is never linked.

#include <netdb.h>

#include <cerrno>

extern "C" int getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** result) {
  *result = nullptr;
  errno = ENOSYS;
  return EAI_SYSTEM;
}

extern "C" void freeaddrinfo(addrinfo* /*list*/) noexcept {}
