// The command-output printer: structure calls, content calls, the format scanner, the C
// interface and control-c.
#include "print/CliPrint"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "print/cliprint.h"

namespace cliprint {

uint32_t Printer::outputFormat = 2;

namespace {

// Set by the SIGINT handler, possibly in another thread; lock-free, so safe in a handler.
std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);

void checkInterrupted() {
  if (interruptFlag.load(std::memory_order_relaxed)) throw sigintException();
}

void reportNoStream(const char* what, int fd, int error) {
  std::fprintf(stderr, "cliprint: cannot %s descriptor %d for output (%s); output is discarded\n",
               what, fd, std::strerror(error));
}

// Ends a va_list also when a member list throws.
struct VaEnd {
  va_list& args;
  ~VaEnd() { va_end(args); }
};

// --- Writing. A printer belongs to one thread, so the stream's lock is not taken per byte.

inline void put(FILE* fp, char c) { putc_unlocked(c, fp); }
inline void put(FILE* fp, const char* p, size_t n) {
#ifdef __GLIBC__
  // Straight into the stream's buffer when it has room, as glibc's own putc_unlocked does:
  // the stream leaves no room for a line-buffered or unbuffered stream, which then takes
  // fwrite's path with its flushing rules.
  if (static_cast<size_t>(fp->_IO_write_end - fp->_IO_write_ptr) >= n) {
    std::memcpy(fp->_IO_write_ptr, p, n);
    fp->_IO_write_ptr += n;
    return;
  }
#endif
  fwrite_unlocked(p, 1, n, fp);
}
template <size_t N>
inline void putLiteral(FILE* fp, const char (&s)[N]) {
  put(fp, s, N - 1);
}

// Byte classes for JSON strings.
enum : uint8_t { kPlain = 0, kEscape = 1, kMultiByte = 2, kEnd = 3 };

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of{} {
    for (int c = 0; c < 256; ++c) {
      of[c] = c < 0x20 || c == '"' || c == '\\' ? kEscape : c >= 0x80 ? kMultiByte : kPlain;
    }
    of[0] = kEnd;
  }
};
constexpr ByteClasses kClass;

// Length of the valid UTF-8 sequence starting at p (a byte >= 0x80), 0 if there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF. Stops at the terminator.
size_t utf8Sequence(const unsigned char* p) {
  auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  unsigned char c = p[0];
  if (c >= 0xc2 && c <= 0xdf) return cont(p[1]) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Writes s between double quotes, escaped for JSON. One pass; runs that need no change go out
// with one write.
void putJsonString(FILE* fp, const char* text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  put(fp, '"');
  const unsigned char* run = s;
  for (;;) {
    unsigned char c = *s;
    uint8_t cls = kClass.of[c];
    if (cls == kPlain) {
      ++s;
      continue;
    }
    if (cls == kMultiByte) {
      if (size_t n = utf8Sequence(s)) {
        s += n;
        continue;
      }
    }
    if (s != run) put(fp, reinterpret_cast<const char*>(run), s - run);
    if (cls == kEnd) break;
    if (cls == kMultiByte) {
      putLiteral(fp, "\xef\xbf\xbd");  // U+FFFD for a byte that is not valid UTF-8
    } else {
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      size_t n = 2;
      switch (c) {
        case '"':
        case '\\':
          esc[1] = static_cast<char>(c);
          break;
        case '\b':
          esc[1] = 'b';
          break;
        case '\f':
          esc[1] = 'f';
          break;
        case '\n':
          esc[1] = 'n';
          break;
        case '\r':
          esc[1] = 'r';
          break;
        case '\t':
          esc[1] = 't';
          break;
        default:
          n = 6;
      }
      put(fp, esc, n);
    }
    run = ++s;
  }
  put(fp, '"');
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v, written backwards ending at `end`; returns the first digit.
char* formatDecimal(uint64_t v, char* end) {
  while (v >= 100) {
    unsigned i = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[i + 1];
    *--end = kDigitPairs[i];
  }
  if (v >= 10) {
    unsigned i = static_cast<unsigned>(v) * 2;
    *--end = kDigitPairs[i + 1];
    *--end = kDigitPairs[i];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

void putUnsigned(FILE* fp, uint64_t v) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = formatDecimal(v, end);
  put(fp, p, end - p);
}

void putSigned(FILE* fp, int64_t v) {
  char buf[24];
  char* end = buf + sizeof buf;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char* p = formatDecimal(magnitude, end);
  if (v < 0) *--p = '-';
  put(fp, p, end - p);
}

// "%f", or null for infinities and NaN, which JSON cannot express.
void putDouble(FILE* fp, double v) {
  if (!std::isfinite(v)) {
    putLiteral(fp, "null");
    return;
  }
  char buf[400];  // "%f" of the largest double is 316 bytes
  int n = std::snprintf(buf, sizeof buf, "%f", v);
  put(fp, buf, static_cast<size_t>(n));
}

// The value of a member, in the form of its type code (checked by the caller).
void putJsonValue(FILE* fp, const Attr32Info& a) {
  switch (a.type) {
    case kInt32:
      putSigned(fp, a.value.i32);
      break;
    case kString:
      if (a.value.str) {
        putJsonString(fp, a.value.str);
      } else {
        putLiteral(fp, "null");
      }
      break;
    case kBool:
      if (a.value.u32) {
        putLiteral(fp, "true");
      } else {
        putLiteral(fp, "false");
      }
      break;
    case kUint64:
      putUnsigned(fp, a.value.u64);
      break;
    case kUint32:
      putUnsigned(fp, a.value.u32);
      break;
    case kFloat:
      putDouble(fp, static_cast<double>(a.value.f32));
      break;
    case kDouble:
      putDouble(fp, a.value.f64);
      break;
  }
}

void putJsonMember(FILE* fp, const Attr32Info& a) {
  if (a.name[0]) {
    putJsonString(fp, a.name);
    put(fp, ':');
  }
  putJsonValue(fp, a);
}

// --- The format scanner.

enum class ArgKind : uint8_t { Int, Long, Pointer, Double, LongDouble };

struct Conversion {
  int width;  // 4 or 8, as getArgLenList reports it
  bool isFloat;
  ArgKind kind;  // what the conversion really consumes here
  int end;       // offset just after the conversion
};

constexpr int kMaxConversions = 10;

struct FormatScan {
  int count = 0;
  Conversion conv[kMaxConversions];
  int length = 0;
  int unfinished = -1;  // offset of the '%' of a conversion cut off by the end of fmt
};

bool isOneOf(char c, const char* set) { return c && std::strchr(set, c); }

// The scan behind getArgLenList. The assertion names getArgLenList, its only public face.
void scanFormat(const char* fmt, FormatScan& out, const char* function) {
  int len = static_cast<int>(std::strlen(fmt));
  out.length = len;
  bool inConv = false;
  int start = 0;
  int longs = 0;              // 'l' modifiers seen
  bool wideModifier = false;  // 'z', 'j', 't', 'q': a 64-bit integer here
  bool bigL = false;
  for (int i = 0; i < len; ++i) {
    char c = fmt[i];
    if (!inConv) {
      if (c == '%' && !(i > 0 && fmt[i - 1] == '\\')) {
        ++out.count;
        if (out.count > kMaxConversions) {
          assertionFailed("0", __FILE__, __LINE__, function);
        }
        inConv = true;
        start = i;
        longs = 0;
        wideModifier = bigL = false;
      }
      continue;
    }
    Conversion& cv = out.conv[out.count - 1];
    if (c == 'l' && fmt[i + 1] == 'l' && isOneOf(fmt[i + 2], "diuxX")) {
      cv = {8, false, ArgKind::Long, i + 3};
      i += 2;
      inConv = false;
    } else if (isOneOf(c, "efgEFG")) {
      cv = {8, true, bigL ? ArgKind::LongDouble : ArgKind::Double, i + 1};
      inConv = false;
    } else if (isOneOf(c, "cdiopsuxX")) {
      ArgKind kind = ArgKind::Int;
      if (c == 's' || c == 'p') {
        kind = ArgKind::Pointer;
      } else if (c != 'c' && (longs > 0 || wideModifier)) {
        kind = ArgKind::Long;
      }
      cv = {4, false, kind, i + 1};
      inConv = false;
    } else if (c == '%') {
      --out.count;  // "%%"
      inConv = false;
    } else {
      if (c == 'l') ++longs;
      if (isOneOf(c, "zjtq")) wideModifier = true;
      if (c == 'L') bigL = true;
    }
  }
  if (inConv) {
    --out.count;
    out.unfinished = start;
  }
  if (out.count > 0) out.conv[out.count - 1].end = len;
}

}  // namespace

// --- Assertions and the exception.

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
  const char* base = std::strrchr(file, '/');
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", base ? base + 1 : file, line,
               function, expr);
  std::fflush(stderr);
  std::abort();
}

const char* sigintException::what() const noexcept { return "interrupted by control-c"; }

// --- Construction.

Printer::Printer() : fp(nullptr), suppressComma(true), savedSignalAction{} {
  const char* format = std::getenv("CLIPRINT_FORMAT");
  outputFormat = format && std::strcmp(format, "json") == 0 ? 2 : 1;
  int fd = 1;
  if (const char* fdText = std::getenv("CLIPRINT_FD")) {
    fd = static_cast<int>(std::strtol(fdText, nullptr, 10));
  }
  fp = fdopen(fd, "w");
  if (!fp) reportNoStream("open", fd, errno);
}

Printer::Printer(int fd, uint32_t format, bool catchSigint)
    : fp(nullptr), suppressComma(true), savedSignalAction{} {
  outputFormat = format;
  if (fd == 0) CLIPRINT_ASSERT(0);
  int copy = dup(fd);
  if (copy < 0) {
    reportNoStream("duplicate", fd, errno);
  } else if (!(fp = fdopen(copy, "w"))) {
    int error = errno;
    ::close(copy);
    reportNoStream("open", fd, error);
  }
  if (catchSigint) {
    interruptFlag.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = cliprintSigintHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installedHandler_ = sigaction(SIGINT, &action, &savedSignalAction) == 0;
  }
}

Printer::~Printer() {
  std::fflush(nullptr);
  if (fp) std::fclose(fp);
  if (installedHandler_) sigaction(SIGINT, &savedSignalAction, nullptr);
}

// --- Structure calls.

void Printer::writeOpen(const char* name, char open) {
  if (!suppressComma) put(fp, ',');
  if (name) {
    putJsonString(fp, name);
    put(fp, ':');
  }
  if (open) put(fp, open);
  suppressComma = true;
}

void Printer::writeClose(char c) {
  put(fp, c);
  suppressComma = false;
}

void Printer::writeRaw(const char* bytes, size_t n) { put(fp, bytes, n); }

namespace {
// The text of a dictionary key; false for a type that cannot be one.
bool keyText(const Attr32Info& attr, char* buf, size_t size, const char*& key) {
  switch (attr.type) {
    case kString:
      key = attr.value.str ? attr.value.str : "";
      return true;
    case kInt32:
      std::snprintf(buf, size, "%d", attr.value.i32);
      key = buf;
      return true;
    case kUint32:
      std::snprintf(buf, size, "%u", attr.value.u32);
      key = buf;
      return true;
  }
  return false;
}
}  // namespace

void Printer::startDictEntry(const Attr32Info& attr) {
  if (!json()) return;
  char buf[16];
  const char* key;
  if (!keyText(attr, buf, sizeof buf, key)) CLIPRINT_ASSERT(0);
  writeOpen(key, '{');
}
void Printer::startSimpleDictEntry(const Attr32Info& attr) {
  if (!json()) return;
  char buf[16];
  const char* key;
  if (!keyText(attr, buf, sizeof buf, key)) CLIPRINT_ASSERT(0);
  writeOpen(key, 0);
}

// --- Content calls.

int Printer::addAttributes(const char* fmt, int count, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1: {
      if (!fp) return 0;
      int written = std::vfprintf(fp, fmt, args);
      if (written < 0) throw sigintException();
      return written;
    }
    case 2:
      addJsonAttributes(fmt, count, args);
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addAttributesJson(int count, ...) {
  checkInterrupted();
  if (outputFormat == 1) return 0;
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  addJsonAttributes(nullptr, count, args);
  return 0;
}

int Printer::addArgs(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      addJsonAttributesNoArgCount(fmt, args);
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addFrills(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addVaFrillsWrapper(const char* fmt, int, va_list args) {
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

void Printer::addJsonAttributes(const char*, int count, va_list args) {
  if (!fp) return;
  for (int i = 0; i < count; ++i) {
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    if (!suppressComma) put(fp, ',');
    suppressComma = false;
    if (attr->type > kDouble) CLIPRINT_ASSERT(0);
    putJsonMember(fp, *attr);
    // A write interrupted by control-c fails: unwind the command.
    if (ferror_unlocked(fp)) {
      clearerr_unlocked(fp);
      throw sigintException();
    }
  }
}

void Printer::addJsonAttributesNoArgCount(const char* fmt, va_list args) {
  if (!fp) return;
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  for (int i = 0; i < scan.count; ++i) {
    // Every conversion's argument is a getArg() result, an address.
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    if (!suppressComma) put(fp, ',');
    suppressComma = false;
    if (attr->type > kDouble) CLIPRINT_ASSERT(0);
    putJsonMember(fp, *attr);
  }
}

// --- Attributes.

void StringAttrInfo::freeOwned() {
  std::free(const_cast<char*>(value.str));
  owned = false;
}

// The first len bytes of s, never past its terminator.
void StringAttrInfo::copy(const char* s, size_t len) {
  len = strnlen(s, len);
  release();
  if (len <= kInlineMax) {
    std::memcpy(buffer, s, len);
    buffer[len] = '\0';
    value.str = buffer;
  } else {
    char* heap = static_cast<char*>(std::malloc(len + 1));
    if (!heap) throw std::bad_alloc();
    std::memcpy(heap, s, len);
    heap[len] = '\0';
    value.str = heap;
    owned = true;
  }
  hasValue = true;
}

void StringAttrInfo::setValue(char* s) { setValue(s, static_cast<unsigned>(std::strlen(s))); }

void StringAttrInfo::setValue(char* s, unsigned int len) { copy(s, len); }

void StringAttrInfo::setValue(Orb::String8 s) { copy(s.data(), s.size()); }

StringAttrInfo::~StringAttrInfo() { release(); }

// --- The scanner and one-conversion-at-a-time printing.

int getArgLenList(const char* fmt, int* argLen, int* segmentEnd, bool* isFloat) {
  FormatScan scan;
  scanFormat(fmt, scan, __PRETTY_FUNCTION__);
  for (int i = 0; i < scan.count; ++i) {
    argLen[i] = scan.conv[i].width;
    segmentEnd[i] = scan.conv[i].end;
    isFloat[i] = scan.conv[i].isFloat;
  }
  return scan.count;
}

void cliprint_vfprintf(FILE* fp, const char* fmt, va_list args) {
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  if (scan.count == 0) return;
  // Each segment goes to fprintf as a format of its own. A '%' the scan took for text (after a
  // backslash, or starting a conversion cut off by the end) is doubled, so that fprintf prints
  // it instead of reading an argument nobody passed.
  std::string segment;
  segment.reserve(static_cast<size_t>(scan.length) + 8);
  int from = 0;
  for (int k = 0; k < scan.count; ++k) {
    const Conversion& cv = scan.conv[k];
    segment.clear();
    for (int i = from; i < cv.end; ++i) {
      char c = fmt[i];
      segment += c;
      if (c == '%' && ((i > 0 && fmt[i - 1] == '\\') || i == scan.unfinished)) segment += '%';
    }
    from = cv.end;
    const char* f = segment.c_str();
    switch (cv.kind) {
      case ArgKind::Int:
        std::fprintf(fp, f, va_arg(args, int));
        break;
      case ArgKind::Long:
        std::fprintf(fp, f, va_arg(args, long long));
        break;
      case ArgKind::Pointer:
        std::fprintf(fp, f, va_arg(args, void*));
        break;
      case ArgKind::Double:
        std::fprintf(fp, f, va_arg(args, double));
        break;
      case ArgKind::LongDouble:
        std::fprintf(fp, f, va_arg(args, long double));
        break;
    }
  }
}

}  // namespace cliprint

// --- The C interface.

namespace {
cliprint::Printer* printer(void* p) { return static_cast<cliprint::Printer*>(p); }
}  // namespace

extern "C" {

void* initPrinter(int fd, uint32_t format) {
  return new (std::nothrow) cliprint::Printer(fd, format, true);
}

void deinitPrinter(void* p) { delete printer(p); }

uint32_t stringToOutputFormat(const char* s) {
  if (!s) return 0;
  if (std::strcmp(s, "json") == 0) return 2;
  if (std::strcmp(s, "text") == 0) return 1;
  return 0;
}

void flush(void) { std::fflush(nullptr); }

void start(void* p) {
  if (p) printer(p)->start();
}
// Defined under its assembler name cliprintEnd (see print/cliprint.h).
void end(void* p) {
  if (p) printer(p)->end();
}
void startList(void* p, const char* name) {
  if (p) printer(p)->startList(name);
}
void endList(void* p) {
  if (p) printer(p)->endList();
}
void startListEntry(void* p) {
  if (p) printer(p)->startListEntry();
}
void endListEntry(void* p) {
  if (p) printer(p)->endListEntry();
}
void startSubmodel(void* p, const char* name) {
  if (p) printer(p)->startSubmodel(name);
}
void endSubmodel(void* p) {
  if (p) printer(p)->endSubmodel();
}
void startDict(void* p, const char* name) {
  if (p) printer(p)->startDict(name);
}
void endDict(void* p) {
  if (p) printer(p)->endDict();
}

int addFrills(void* p, const char* fmt, int count, ...) {
  if (!p) return 0;
  va_list args;
  va_start(args, count);
  int written = printer(p)->addVaFrillsWrapper(fmt, count, args);
  va_end(args);
  return written;
}

void cliprintSigintHandler(int) { cliprint::interruptFlag.store(1, std::memory_order_relaxed); }

// The exported name `end` itself, for callers that bind to it directly.
void cliprintExportedEnd(void* p) __asm__(CLIPRINT_SYMBOL("end"));
void cliprintExportedEnd(void* p) { end(p); }

// The cliprint-prefixed names, for callers whose own names clash with the short ones.
void* cliprintInitPrinter(int fd, uint32_t format) { return initPrinter(fd, format); }
void cliprintDeinitPrinter(void* p) { deinitPrinter(p); }
uint32_t cliprintStringToOutputFormat(const char* s) { return stringToOutputFormat(s); }
void cliprintFlush(void) { flush(); }
void cliprintStart(void* p) { start(p); }
void cliprintStartList(void* p, const char* name) { startList(p, name); }
void cliprintEndList(void* p) { endList(p); }
void cliprintStartListEntry(void* p) { startListEntry(p); }
void cliprintEndListEntry(void* p) { endListEntry(p); }
void cliprintStartSubmodel(void* p, const char* name) { startSubmodel(p, name); }
void cliprintEndSubmodel(void* p) { endSubmodel(p); }
void cliprintStartDict(void* p, const char* name) { startDict(p, name); }
void cliprintEndDict(void* p) { endDict(p); }
int cliprintAddFrills(void* p, const char* fmt, int count, ...) {
  if (!p) return 0;
  va_list args;
  va_start(args, count);
  int written = printer(p)->addVaFrillsWrapper(fmt, count, args);
  va_end(args);
  return written;
}

}  // extern "C"
