#include "platform/process/program_search.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testsupport/launch.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProgramSearch : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* directory : {"a", "b", "c"}) fs::create_directory(temp_.path() / directory);
  }

  fs::path Make(const std::string& relative, fs::perms permissions) {
    fs::path path = temp_.path() / relative;
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, permissions);
    return path;
  }

  [[nodiscard]] std::string Dir(const std::string& name) const {
    return (temp_.path() / name).string();
  }

  testsupport::TempDir temp_;
};

constexpr fs::perms kExecutable = fs::perms::owner_all;
constexpr fs::perms kReadOnly = fs::perms::owner_read;

TEST_F(ProgramSearch, TakesTheFirstStartableCandidateInOrder) {
  Make("a/tool", kReadOnly);                      // not executable: skipped
  fs::create_directory(temp_.path() / "b/tool");  // a directory: skipped
  const fs::path wanted = Make("c/tool", kExecutable);
  Make("c/other", kExecutable);
  std::string path;
  ASSERT_EQ(FindProgram("tool", Dir("a") + ":" + Dir("b") + ":" + Dir("c"), path), 0);
  EXPECT_EQ(path, wanted.string());
}

TEST_F(ProgramSearch, AnExecuteBitForAnyoneWillDo) {
  const fs::path wanted = Make("a/tool", fs::perms::owner_read | fs::perms::others_exec);
  std::string path;
  ASSERT_EQ(FindProgram("tool", Dir("a"), path), 0);
  EXPECT_EQ(path, wanted.string());
}

TEST_F(ProgramSearch, AnEmptyElementIsTheCurrentDirectory) {
  Make("b/tool", kExecutable);
  const fs::path previous = fs::current_path();
  fs::current_path(temp_.path() / "b");
  std::string path;
  const int leading = FindProgram("tool", ":" + Dir("a"), path);
  const std::string leading_path = path;
  const int middle = FindProgram("tool", Dir("a") + "::" + Dir("c"), path);
  const int trailing = FindProgram("tool", Dir("a") + ":", path);
  fs::current_path(previous);
  EXPECT_EQ(leading, 0);
  EXPECT_EQ(leading_path, "tool");
  EXPECT_EQ(middle, 0);
  EXPECT_EQ(trailing, 0);
}

TEST_F(ProgramSearch, ReportsAMissingProgram) {
  Make("a/tool", kReadOnly);
  std::string path = "unchanged";
  EXPECT_EQ(FindProgram("tool", Dir("a") + ":" + Dir("b"), path), ENOENT);
  EXPECT_EQ(FindProgram("nosuch", "", path), ENOENT);
  EXPECT_EQ(path, "unchanged");
}

TEST_F(ProgramSearch, ANameWithADirectoryPartIsUsedAsItStands) {
  const fs::path tool = Make("c/tool", kExecutable);
  std::string path;
  // Not looked up: the search path holds no such program.
  ASSERT_EQ(FindProgram(tool.string(), Dir("a"), path), 0);
  EXPECT_EQ(path, tool.string());

  const fs::path previous = fs::current_path();
  fs::current_path(temp_.path());
  const int relative = FindProgram("c/tool", Dir("a"), path);
  const std::string relative_path = path;
  fs::current_path(previous);
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(relative_path, "c/tool");
}

TEST_F(ProgramSearch, APathThatCannotStartSaysWhy) {
  Make("a/plain", kReadOnly);
  std::string path;
  EXPECT_EQ(FindProgram(Dir("a") + "/plain", "", path), EACCES);
  EXPECT_EQ(FindProgram(Dir("a") + "/missing", "", path), ENOENT);
  EXPECT_EQ(FindProgram(Dir("a") + "/", "", path), EISDIR);
}

TEST(CommandSearchPath, IsPathOrTheSystemDefault) {
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/x:/y", 1);
  EXPECT_EQ(CommandSearchPath(), "/x:/y");
  ::unsetenv("PATH");
  const std::string fallback = CommandSearchPath();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(fallback.find("/bin"), std::string::npos);
}

}  // namespace
}  // namespace platform
