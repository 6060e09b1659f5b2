// cliprint_vfprintf against glibc's vfprintf, on the formats both read alike: every '%' opens
// "%%" or one complete conversion %[flags][width][.precision][length]conversion of the kinds
// the scan knows, none follows a backslash, and there are at most ten. On those the printer,
// one conversion at a time, must print exactly what vfprintf prints for the whole format.
// The reading of the format here is written apart from the printer's, from printf's grammar.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/PrintfArgs.h"

namespace {

bool oneOf(char c, const char* set) { return c && std::strchr(set, c); }

// The conversions of fmt as printf reads them (their ends, and the argument types), or
// false when fmt is outside the formats both read alike.
bool printfReading(const std::string& fmt, int* ends, cliprint::ArgType* types, int& count) {
  using T = cliprint::ArgType;
  count = 0;
  const char* f = fmt.c_str();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (f[i] == '\\' && f[i + 1] == '%') return false;
    if (f[i] != '%') continue;
    if (f[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t p = i + 1;
    while (oneOf(f[p], "-+ #0'I")) ++p;
    while (f[p] >= '0' && f[p] <= '9') ++p;
    if (f[p] == '.') {
      ++p;
      while (f[p] >= '0' && f[p] <= '9') ++p;
    }
    std::string len;
    if (!std::strncmp(f + p, "hh", 2) || !std::strncmp(f + p, "ll", 2)) {
      len.assign(f + p, 2);
      p += 2;
    } else if (oneOf(f[p], "hlLqjzZt")) {
      len.assign(f + p, 1);
      ++p;
    }
    char c = f[p];
    T type;
    if (oneOf(c, "diouxX")) {
      // The scan ends "ll" conversions only at d, i, u, x and X; "%llo" it reads as
      // 'l', 'l', then "%o", which ends at the same place.
      type = len == "ll" || len == "L" || len == "q"                              ? T::LongLong
             : len == "l" || len == "j" || len == "z" || len == "Z" || len == "t" ? T::Long
                                                                                  : T::Int;
    } else if (oneOf(c, "eEfFgG")) {
      if (!(len.empty() || len == "l" || len == "L" || len == "ll" || len == "q")) return false;
      type = len == "L" || len == "ll" || len == "q" ? T::LongDouble : T::Double;
    } else if (c == 'c' && (len.empty() || len == "l")) {
      type = T::Int;
    } else if (c == 's' && (len.empty() || len == "l")) {
      type = len.empty() ? T::String : T::WideString;
    } else if (c == 'p' && len.empty()) {
      type = T::Pointer;
    } else {
      return false;
    }
    if (count == 10) return false;
    ends[count] = static_cast<int>(p + 1);
    types[count++] = type;
    i = p;
  }
  return true;
}

int vfprintfVariadic(FILE* fp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(fp, fmt, ap);
  va_end(ap);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  std::string fmt(reinterpret_cast<const char*>(data), n);
  if (fuzzargs::tooCostly(fmt)) return 0;
  int ends[10];
  cliprint::ArgType types[10];
  int count;
  if (!printfReading(fmt, ends, types, count) || count == 0) return 0;

  // Read alike: the scan must count the same conversions, ending where printf's end, and
  // take the same types for them.
  int widths[10], segmentEnds[10];
  bool floats[10];
  cliprint::ArgType scanned[10];
  // getArgLenList alone also counts a conversion cut off by the end of fmt.
  int listed = cliprint::getArgLenList(fmt.c_str(), widths, segmentEnds, floats);
  if (listed != count && listed != count + 1) std::abort();
  if (cliprint::getArgTypeList(fmt.c_str(), scanned) != count) std::abort();
  for (int k = 0; k < count; ++k) {
    if (scanned[k] != types[k]) std::abort();
    if (k + 1 < count && segmentEnds[k] != ends[k]) std::abort();
  }

  fuzzargs::Bytes bytes(data + n, size - n);
  fuzzargs::Args args(types, count, bytes, true);
  std::string ours = fuzzargs::capture([&](FILE* fp) {
    args.call(reinterpret_cast<void (*)()>(&fuzzargs::cliprintVariadic), fp, fmt.c_str());
  });
  std::string theirs = fuzzargs::capture([&](FILE* fp) {
    args.call(reinterpret_cast<void (*)()>(&vfprintfVariadic), fp, fmt.c_str());
  });
  if (ours != theirs) {
    std::fprintf(stderr, "format \"%s\": cliprint \"%s\", vfprintf \"%s\"\n", fmt.c_str(),
                 ours.c_str(), theirs.c_str());
    std::abort();
  }
  return 0;
}
