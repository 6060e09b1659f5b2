// Attribute-log encodings of the Cli value types. The writers append the value to the
// open message in the order below; the readers are the values' constructors taking
// (Orb::NboAttrLog::In*, Orb::StreamBogon), which read the same items back and throw
// (the input's range errors, or the value's own) without building a partial value.
//
//   Cli::Config::Alias           cmdAlias (string); per originalCmd entry in ascending
//                                key order: key (unsigned int), command (string); 0 as
//                                the end mark. Key 0 is the end mark, so an entry under
//                                key 0 is not replicated: the writer leaves it out.
//   Cli::HistoryEventTableEntry  index (unsigned int), time (double), command source,
//                                configuration source, configuration destination (int
//                                each), source and destination URL schemes (string).
//   Cli::HistoryEventTableIndex  its value (unsigned char); above 127 is refused.
//   ConfigHistory::HistoryEventTableMetadata   head, members (unsigned int each).
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "Orb/NboAttrLog.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace Cli {

using StreamBogon = Orb::StreamBogon;

// Adds up the bytes the << operators of a message would write: run through the same
// writer as a message (writeAlias), it gives that message's payload bound.
class EncodedSize {
 public:
  std::size_t bytes() const { return n_; }
  EncodedSize& operator<<(Orb::String8 const& s) { return add(4 + s.size()); }
  EncodedSize& operator<<(unsigned int) { return add(4); }
  EncodedSize& operator<<(int) { return add(4); }
  EncodedSize& operator<<(bool) { return add(1); }
  EncodedSize& operator<<(unsigned char) { return add(1); }
  EncodedSize& operator<<(double) { return add(8); }

 private:
  EncodedSize& add(std::size_t n) {
    n_ += n;
    return *this;
  }
  std::size_t n_ = 0;
};

// The alias as the adapter writes it, to the output's open message, an
// Orb::NboAttrLog::Out::Message or an EncodedSize: inline, because the alias stream
// writes one per change.
template <class Writer>
void writeAlias(Writer& o, Config::Alias const& v) {
  using Map = Config::Alias::OriginalCmdMap;
  o << v.cmdAlias();
  // Writing to the output changes no entity, so the walk holds no count on the nodes (as
  // the caller holds none on the value).
  for (auto const* n = v.originalCmdMap().first(); n; n = Map::nextInTree(n)) {
    if (n->fwkKey() == 0) continue;  // 0 is the end mark
    o << n->fwkKey() << n->fwkValue();
  }
  o << 0;
}

// The alias of a message as writeAlias wrote it, as views of the message's bytes: the
// entries go into storage (cleared first), and ascending says whether their keys ascend
// strictly. Inline, because a copy reads one per change.
inline Config::AliasView readAliasView(Orb::NboAttrLog::In& in,
                                       std::vector<Config::AliasView::Entry>& storage,
                                       bool& ascending) {
  std::string_view const cmd = in.nextStringView();
  storage.clear();
  ascending = true;
  unsigned int last = 0;
  while (unsigned int const k = in.nextU32()) {
    storage.push_back({k, in.nextStringView()});
    ascending = ascending && k > last;
    last = k;
  }
  return Config::AliasView{cmd, storage};
}

// The bytes writeAlias writes for v.
inline std::size_t encodedSize(Config::Alias const& v) {
  EncodedSize n;
  writeAlias(n, v);
  return n.bytes();
}

// A scalar attribute's value, to the same writers.
template <class Writer, class T>
  requires std::is_arithmetic_v<T>
void writeItem(Writer& o, T v) {
  o << v;
}
template <class Writer>
void writeItem(Writer& o, ConfigHistory::HistoryEventTableMetadata const& v) {
  o << v.head() << v.members();
}
// A history slot's index and entry.
template <class Writer>
void writeItem(Writer& o, HistoryEventTableIndex v) {
  o << static_cast<unsigned char>(v.value());
}
template <class Writer>
void writeItem(Writer& o, HistoryEventTableEntry const& v) {
  o << v.historyEventIndex() << v.historyEventTime()
    << static_cast<int>(v.historyEventCommandSource())
    << static_cast<int>(v.historyEventConfigSource())
    << static_cast<int>(v.historyEventConfigDest()) << v.historyEventConfigSourceURLScheme()
    << v.historyEventConfigDestURLScheme();
}

Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 Config::Alias const& v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 HistoryEventTableEntry const& v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 HistoryEventTableIndex v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 ConfigHistory::HistoryEventTableMetadata const& v);

}  // namespace Cli
