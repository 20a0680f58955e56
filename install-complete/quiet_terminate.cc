// For the static build only. libstdc++'s default terminate handler prints the
// type of an uncaught exception and so links in the whole C++ demangler, a
// sixth of a static binary. Nothing here lets an exception escape, so on the
// path that cannot happen the program simply aborts.

#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
