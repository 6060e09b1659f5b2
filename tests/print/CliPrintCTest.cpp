// The C interface as a C program uses it: a program compiled as C, including print/cliprint.h
// and linked against libCli.so.0, prints a document; its output is checked byte for byte and
// by JSON parsers. It calls end() through the header, which the linker's own `end` symbol
// would otherwise shadow.
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/print/PrintTestSupport.h"

namespace {

const std::string kProgram = CLI_TEST_BINARY_DIR "/tests/cliprint_c_program";
// The same program through the cliprint-prefixed names, with the short ones hidden.
const std::string kPrefixedProgram = CLI_TEST_BINARY_DIR "/tests/cliprint_c_prefixed_program";

std::string run(const std::string& program, const std::string& args, int* exitCode) {
  return printtest::runWithInput(program + " " + args, "", exitCode);
}

TEST(CInterface, CProgramPrintsJson) {
  for (const std::string& program : {kProgram, kPrefixedProgram}) {
    SCOPED_TRACE(program);
    int code = -1;
    std::string out = run(program, "json", &code);
    ASSERT_EQ(code, 0) << out;
    const std::string doc = "{\"routes\":[{\"next\\thop\":{}},{\"next\\thop\":{}}],\"peers\":{}}\n";
    EXPECT_EQ(out, "before\n" + doc + "after\n");
    EXPECT_EQ(printtest::expectStrictJson(doc), doc);
  }
}

TEST(CInterface, CProgramPrintsText) {
  for (const std::string& program : {kProgram, kPrefixedProgram}) {
    SCOPED_TRACE(program);
    int code = -1;
    std::string out = run(program, "text", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out, "before\nroute 0 via eth\"0\nroute 1 via eth\"0\nafter\n");
  }
}

TEST(CInterface, LibraryExportsShortAndPrefixedNames) {
  int code = -1;
  std::string const names =
      "\n" + printtest::runWithInput("nm -D --defined-only " CLI_LIBRARY_FILE " | awk '{print $3}'",
                                     "", &code);
  for (char const* n : {"initPrinter", "deinitPrinter", "stringToOutputFormat", "flush", "start",
                        "end", "startList", "endList", "startListEntry", "endListEntry",
                        "startSubmodel", "endSubmodel", "startDict", "endDict", "addFrills"}) {
    std::string prefixed = std::string("cliprint") + n;
    prefixed[8] = static_cast<char>(std::toupper(static_cast<unsigned char>(prefixed[8])));
    for (std::string const& name : {std::string(n), prefixed})
      EXPECT_NE(names.find("\n" + name + "\n"), std::string::npos) << name;
  }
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
