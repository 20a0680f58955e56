// A program whose inode number needs more than 32 bits, as on the overlayfs
// over squashfs of live and installer images: a 32-bit build without large
// file support cannot stat it (EOVERFLOW), and so cannot start it by its path,
// does not find it along PATH, or starts a namesake further along instead.
// Each case runs shell-run in a private mount namespace that holds such an
// overlay.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/launch.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testsupport::Launched;
using Strings = std::vector<std::string>;

constexpr const char* kUnshare = "/usr/bin/unshare";

// Mounts, below $1, a tmpfs as the lower layer and over it an overlay with
// xino=on and its upper layer on the test's own filesystem: layers on two
// filesystems are what make overlayfs put a layer number in the inode's high
// bits. Then runs the rest of the words with PATH set to $2.
constexpr const char* kMountAndRun = R"(set -e
root=$1
mount -t tmpfs lower "$root/lower"
printf '#!/bin/sh\necho "overlay tool: $*"\n' > "$root/lower/tool"
chmod +x "$root/lower/tool"
mount -t overlay -o "lowerdir=$root/lower,upperdir=$root/upper,workdir=$root/work,xino=on" \
  overlay "$root/merged"
export PATH="$2"
shift 2
exec "$@")";

bool ExitedWith(const Launched& launched, int code) {
  return !launched.timed_out && WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == code;
}

class OnAWideInodeOverlay : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kUnshare, X_OK) != 0) GTEST_SKIP() << kUnshare << " (util-linux) is missing";
    for (const char* directory : {"lower", "upper", "work", "merged", "other"}) {
      fs::create_directory(temp_.path() / directory);
    }
    testsupport::WriteScript(temp_.path() / "other" / "tool", "echo namesake");
    const Launched probe = InNamespace("/usr/bin:/bin", {"stat", "-c", "%i", Tool()});
    if (!ExitedWith(probe, 0)) {
      const std::string why = probe.err.substr(0, probe.err.find_last_not_of('\n') + 1);
      GTEST_SKIP() << "cannot mount an overlay in a private mount namespace here: " << why;
    }
    const std::uint64_t inode = std::stoull(probe.out);
    if (inode <= UINT32_MAX) {
      GTEST_SKIP() << "this kernel's overlay gives the program inode " << inode
                   << ", which fits 32 bits: nothing to show";
    }
  }

  [[nodiscard]] std::string Merged() const { return (temp_.path() / "merged").string(); }
  [[nodiscard]] std::string Tool() const { return Merged() + "/tool"; }
  [[nodiscard]] std::string Other() const { return (temp_.path() / "other").string(); }

  // Runs `words` (a host program) in a mount namespace of its own with the
  // overlay mounted and PATH set to `path`.
  Launched InNamespace(const std::string& path, const Strings& words) {
    testsupport::LaunchOptions options;
    options.argv = {kUnshare, "--mount"};
    // Without root, a user namespace of its own gives the mounts their rights.
    if (::geteuid() != 0) options.argv.emplace_back("--map-root-user");
    options.argv.insert(options.argv.end(),
                        {"/bin/sh", "-c", kMountAndRun, "sh", temp_.path().string(), path});
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.own_program = false;
    options.timeout_seconds = 60;
    return testsupport::Launch(options);
  }

  testsupport::TempDir temp_;
};

TEST_F(OnAWideInodeOverlay, TheProgramIsFoundAndStarted) {
  struct Case {
    const char* name;
    std::string path;  // the command search path
    std::string line;
    std::string out;  // what the started program wrote
  };
  const Case cases[] = {
      {"by its path", "/usr/bin:/bin", Tool() + " a", "overlay tool: a\n"},
      {"along PATH", Merged(), "tool b", "overlay tool: b\n"},
      {"before a namesake later on PATH", Merged() + ":" + Other(), "tool c", "overlay tool: c\n"},
  };
  for (const Case& c : cases) {
    Strings words = testsupport::OwnProgram(testsupport::ShellRun());
    words.push_back(c.line);
    const Launched run = InNamespace(c.path, words);
    EXPECT_TRUE(ExitedWith(run, 0)) << c.name << "\n" << run.err;
    EXPECT_EQ(testsupport::LogMessages(run.err),
              (Strings{"START " + c.line, "Read() count =  0 err =  EOF", "END    " + c.line}))
        << c.name;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << c.name << "\n" << run.out;
  }
}

}  // namespace
}  // namespace shell
