// The C interface as a C program uses it: a program compiled as C, including print/cliprint.h
// and linked against libCli.so.0, prints a document; its output is checked byte for byte and
// by JSON parsers. It calls end() through the header, which the linker's own `end` symbol
// would otherwise shadow.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/print/PrintTestSupport.h"

namespace {

const std::string kProgram = CLI_TEST_BINARY_DIR "/tests/cliprint_c_program";

std::string run(const std::string& args, int* exitCode) {
  return printtest::runWithInput(kProgram + " " + args, "", exitCode);
}

TEST(CInterface, CProgramPrintsJson) {
  int code = -1;
  std::string out = run("json", &code);
  ASSERT_EQ(code, 0) << out;
  const std::string doc = "{\"routes\":[{\"next\\thop\":{}},{\"next\\thop\":{}}],\"peers\":{}}\n";
  EXPECT_EQ(out, "before\n" + doc + "after\n");
  EXPECT_EQ(printtest::expectStrictJson(doc), doc);
}

TEST(CInterface, CProgramPrintsText) {
  int code = -1;
  std::string out = run("text", &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, "before\nroute 0 via eth\"0\nroute 1 via eth\"0\nafter\n");
}

TEST(CInterface, ProgramUsesTheSharedLibraryAndReachesEndUnderItsSafeName) {
  int code = -1;
  EXPECT_EQ(printtest::runWithInput("readelf -d " + kProgram + " | grep -c 'NEEDED.*libCli.so.0'",
                                    "", &code),
            "1\n");
  // The program's own `end` is the linker's end-of-data symbol; the call goes to cliprintEnd.
  EXPECT_EQ(printtest::runWithInput(
                "nm -D --undefined-only " + kProgram + " | grep -cw cliprintEnd", "", &code),
            "1\n");
}

}  // namespace
