// The printer's JSON strings against arbitrary bytes. Names and values cut from the input go
// through startDict, startDictEntry and addAttributes; each document must be accepted by
// RapidJSON's Reader with UTF-8 validation, and every name and string it decodes must be
// the text given, with each byte that is not part of valid UTF-8 replaced by U+FFFD.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include "print/CliPrint"

namespace {

// The replacement the printer promises, written apart from it from the UTF-8 definition:
// a byte that does not start a complete well-formed sequence becomes U+FFFD.
std::string replaced(const std::string& s) {
  std::string out;
  auto at = [&](size_t i) -> unsigned { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
  for (size_t i = 0; i < s.size();) {
    unsigned c = at(i);
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    bool ok = n > 0;
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned b = at(i + k);
      ok = k == 1 ? b >= lo && b <= hi : (b & 0xc0) == 0x80;
    }
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Collects every name and string of the document in order.
struct Collect : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collect> {
  std::vector<std::string> texts;
  bool String(const char* s, rapidjson::SizeType n, bool) {
    texts.emplace_back(s, n);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }
};

int outputFd() {
  static int fd = memfd_create("json-escape-fuzz", 0);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts are the input's NUL-separated pieces: a dictionary name, then pairs of an entry
  // key and a member name with its value.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  while (pieces.size() < 4 || pieces.size() % 3 != 1) pieces.emplace_back();

  int fd = outputFd();
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  std::vector<std::string> expected;
  {
    cliprint::Printer p(fd, 2, false);
    p.start();
    p.startDict(pieces[0].c_str());
    expected.push_back(replaced(pieces[0]));
    for (size_t i = 1; i + 2 < pieces.size(); i += 3) {
      cliprint::StringAttrInfo key("", true);
      key.setValue(pieces[i].data(), static_cast<unsigned>(pieces[i].size()));
      // An empty name writes the value alone, which a dictionary entry cannot hold.
      if (pieces[i + 1].empty()) pieces[i + 1] = "v";
      cliprint::StringAttrInfo value(pieces[i + 1].c_str());
      value.setValue(pieces[i + 2].data(), static_cast<unsigned>(pieces[i + 2].size()));
      p.startDictEntry(key);
      p.addAttributes("%s %s", 2, key.getArg(), value.getArg());
      p.endDictEntry();
      expected.push_back(replaced(pieces[i]));
      expected.push_back(replaced(pieces[i + 1]));
      expected.push_back(replaced(pieces[i + 2]));
    }
    p.endDict();
    p.end();
  }
  std::string doc;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) doc.append(buf, static_cast<size_t>(n));

  rapidjson::Reader reader;
  rapidjson::StringStream in(doc.c_str());
  Collect texts;
  auto result = reader.Parse<rapidjson::kParseValidateEncodingFlag>(in, texts);
  if (result.IsError()) {
    std::fprintf(stderr, "not JSON (error %d at %zu): %s\n", static_cast<int>(result.Code()),
                 result.Offset(), doc.c_str());
    std::abort();
  }
  if (texts.texts != expected) {
    std::fprintf(stderr, "decoded texts differ from the input: %s\n", doc.c_str());
    std::abort();
  }
  return 0;
}
