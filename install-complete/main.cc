// Tells the operator that the flash image is complete, in a message box drawn
// by dialog(1), and logs that the installation succeeded.

#include <unistd.h>

#include "platform/fd.h"
#include "platform/logger.h"
#include "shell/run.h"

namespace {

constexpr const char* kMessageBox = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
constexpr const char* kSucceeded = "INSTALL SUCCEEDED";

}  // namespace

int main() {
  platform::EnsureStandardDescriptors();
  // The box's outcome does not change the result: the image is flashed either way.
  (void)shell::Run(kMessageBox);
  platform::Log({kSucceeded});
  platform::Log({kSucceeded});
  // Every write went straight to its descriptor, so nothing is left to flush:
  // the process ends at once, running nothing on the way out.
  ::_exit(0);
}
