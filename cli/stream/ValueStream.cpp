#include "cli/stream/ValueStream.h"

#include <cstring>

namespace Cli {

using Out = Orb::NboAttrLog::Out;

namespace {
// An alias is measured first and then stored into one reservation of the output: a
// message of five items would otherwise check the bound five times.
using Byte = char8_t;

Byte* put32(Byte* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
  return p + 4;
}
// Most keys and texts are short: copied in overlapping words, without a call.
Byte* putString(Byte* p, Orb::String8 const& s) {
  std::size_t const n = s.size();
  char const* from = s.data();
  p = put32(p, static_cast<std::uint32_t>(n));
  if (n >= 8 && n <= 32) {
    for (std::size_t at = 0; at + 8 < n; at += 8) std::memcpy(p + at, from + at, 8);
    std::memcpy(p + n - 8, from + n - 8, 8);
  } else if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<Byte>(from[i]);
  } else {
    std::memcpy(p, from, n);
  }
  return p + n;
}

std::size_t aliasBytes(Config::Alias const& v) {
  std::size_t n = 4 + v.cmdAlias().size() + 4;
  for (auto it = v.originalCmdIteratorConst(); it; ++it)
    if (it->fwkKey() != 0) n += 8 + it->fwkValue().size();
  return n;
}
Byte* putAlias(Byte* p, Config::Alias const& v) {
  p = putString(p, v.cmdAlias());
  for (auto it = v.originalCmdIteratorConst(); it; ++it) {
    if (it->fwkKey() == 0) continue;  // 0 is the end mark
    p = put32(p, it->fwkKey());
    p = putString(p, it->fwkValue());
  }
  return put32(p, 0);
}
}  // namespace

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, Config::Alias const& v) {
  putAlias(out->appendBytes(aliasBytes(v)), v);
  return out;
}

void writeAliasBody(Out& out, Orb::String8 const& key, Config::Alias const* v) {
  std::size_t const n = 1 + 4 + key.size() + (v ? aliasBytes(*v) : 0) + 1;
  Byte* p = out.appendBytes(n);
  *p++ = Orb::Connection::Out::kTransactOpen;
  p = putString(p, key);
  if (v) p = putAlias(p, *v);
  *p = Orb::Connection::Out::kTransactClose;
  out.messageEnd();
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, HistoryEventTableEntry const& v) {
  *out << v.historyEventIndex() << v.historyEventTime()
       << static_cast<int>(v.historyEventCommandSource())
       << static_cast<int>(v.historyEventConfigSource())
       << static_cast<int>(v.historyEventConfigDest()) << v.historyEventConfigSourceURLScheme()
       << v.historyEventConfigDestURLScheme();
  return out;
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, HistoryEventTableIndex v) {
  *out << static_cast<unsigned char>(v.value());
  return out;
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out,
                                ConfigHistory::HistoryEventTableMetadata const& v) {
  *out << v.head() << v.members();
  return out;
}

// The texts are built from views here: a short one then needs no call into the library.
Config::Alias::Alias(Orb::NboAttrLog::In* in, Orb::StreamBogon) : cmdAlias_(in->nextStringView()) {
  while (unsigned int key = in->nextU32()) originalCmdIs(key, Orb::String8(in->nextStringView()));
}

namespace {
HistoryEventTableEntry readEntry(Orb::NboAttrLog::In* in) {
  std::uint32_t const index = in->nextU32();
  Orb::Seconds const time = in->nextSeconds();
  HistoryEventCommandSource const source = HistoryEventCommandSourceInstance(in->nextU32());
  HistoryEventConfigMedium const from = HistoryEventConfigMediumInstance(in->nextU32());
  HistoryEventConfigMedium const to = HistoryEventConfigMediumInstance(in->nextU32());
  Orb::String8 fromScheme = in->nextString();
  Orb::String8 toScheme = in->nextString();
  return HistoryEventTableEntry(index, time, source, from, to, std::move(fromScheme),
                                std::move(toScheme));
}
}  // namespace

HistoryEventTableEntry::HistoryEventTableEntry(Orb::NboAttrLog::In* in, Orb::StreamBogon)
    : HistoryEventTableEntry(readEntry(in)) {}

HistoryEventTableIndex::HistoryEventTableIndex(Orb::NboAttrLog::In* in, Orb::StreamBogon)
    : HistoryEventTableIndex(std::int64_t{in->nextU8()}) {}

ConfigHistory::HistoryEventTableMetadata::HistoryEventTableMetadata(Orb::NboAttrLog::In* in,
                                                                    Orb::StreamBogon)
    : head_(in->nextU32()), members_(in->nextU32()) {}

}  // namespace Cli
