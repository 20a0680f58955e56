// For the builds that link libstdc++ in. Its default terminate handler prints
// the type of an uncaught exception and so links in the whole C++ demangler,
// more than the rest of the program. Nothing here lets an exception escape, so
// on the path that cannot happen the program simply aborts.

#include <cstdlib>

namespace __gnu_cxx {

// The name is libstdc++'s own: this definition takes the place of its handler.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
