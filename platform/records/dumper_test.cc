#include "platform/records/dumper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform {
namespace {

TEST(Dumper, RendersANullReference) {
  EXPECT_EQ(RenderNullReference("shell::ProcessState"), "(*shell::ProcessState)(<nil>)");
}

TEST(Dumper, RendersAnAddressInLowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(RenderAddress(0xc0012345), "0xc0012345");
  EXPECT_EQ(RenderAddress(0xABCDEF), "0xabcdef");
  EXPECT_EQ(RenderAddress(1), "0x1");
}

TEST(Dumper, RendersAReferenceWithItsText) {
  const int record = 0;
  EXPECT_EQ(RenderReference("shell::ExitError", &record, "exit status 2"),
            "(*shell::ExitError)(" + RenderAddress(reinterpret_cast<std::uintptr_t>(&record)) +
                ")(exit status 2)");
}

TEST(Dumper, RendersFieldsOnePerLineIndentedByDepth) {
  const Record inner{{
      {"Code", "int", -3},
      {"Deep", "Deep", Record{{{"Flag", "bool", true}}}},
  }};
  const Record record{{
      {"Pid", "int", 4242},
      {"Lowest", "int", std::numeric_limits<int>::min()},
      {"Waited", "bool", false},
      {"Handle", "void*", Address{0xbeef}},
      {"None", "void*", Address{0}},
      {"Inner", "Inner", inner},
  }};
  EXPECT_EQ(RenderRecord(record),
            "{\n"
            " Pid: (int) 4242,\n"
            " Lowest: (int) -2147483648,\n"
            " Waited: (bool) false,\n"
            " Handle: (void*) 0xbeef,\n"
            " None: (void*) <nil>,\n"
            " Inner: (Inner) {\n"
            "  Code: (int) -3,\n"
            "  Deep: (Deep) {\n"
            "   Flag: (bool) true\n"
            "  }\n"
            " }\n"
            "}");
}

TEST(Dumper, RendersAProcessRecordAsItIsDumped) {
  const int record = 0;
  const std::string address = RenderAddress(reinterpret_cast<std::uintptr_t>(&record));
  const std::string body = RenderRecord({{{"Pid", "int", 7}, {"Waited", "bool", false}}});
  EXPECT_EQ(RenderReference("shell::Process", &record, body),
            "(*shell::Process)(" + address + ")({\n Pid: (int) 7,\n Waited: (bool) false\n})");
}

}  // namespace
}  // namespace platform
