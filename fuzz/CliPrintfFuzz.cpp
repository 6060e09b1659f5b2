// cliprint_vfprintf on arbitrary formats, with one argument per counted conversion of the
// type the printer reads for it (getArgTypeList). Whatever the bytes, it must not crash,
// read an argument nobody passed or write through one (the sanitizers watch), and a
// format without conversions prints nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/PrintfArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The format runs to the first NUL byte; the bytes after it give the arguments.
  size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  std::string fmt(reinterpret_cast<const char*>(data), n);
  if (fuzzargs::tooCostly(fmt)) return 0;
  fuzzargs::Bytes bytes(data + n, size - n);

  cliprint::ArgType types[10];
  int count = cliprint::getArgTypeList(fmt.c_str(), types);
  int widths[10], ends[10];
  bool floats[10];
  // getArgLenList alone also counts a conversion cut off by the end of fmt.
  int listed = cliprint::getArgLenList(fmt.c_str(), widths, ends, floats);
  if (listed != count && listed != count + 1) std::abort();
  fuzzargs::Args args(types, count, bytes, false);
  std::string out = fuzzargs::capture([&](FILE* fp) {
    args.call(reinterpret_cast<void (*)()>(&fuzzargs::cliprintVariadic), fp, fmt.c_str());
  });
  if (count == 0 && !out.empty()) std::abort();
  return 0;
}
