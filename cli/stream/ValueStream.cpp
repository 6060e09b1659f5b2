#include "cli/stream/ValueStream.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Cli {

using Out = Orb::NboAttrLog::Out;

// Writing to the output changes no entity, so the walk holds no count on the nodes (as
// the caller holds none on the value).
Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, Config::Alias const& v) {
  using Map = Config::Alias::OriginalCmdMap;
  Out& o = *out;
  o << v.cmdAlias();
  for (auto const* n = v.originalCmdMap().first(); n; n = Map::nextInTree(n)) {
    if (n->fwkKey() == 0) continue;  // 0 is the end mark
    o << n->fwkKey() << n->fwkValue();
  }
  o << 0;
  return out;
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

void Config::Alias::orbValueIs(Orb::NboAttrLog::In* in, Orb::StreamBogon) {
  std::string_view const cmd = in->nextStringView();
  cmdAlias_.assign(cmd.data(), cmd.size());
  // The keys read, to remove afterwards the entries the message does not carry.
  unsigned int first[8];
  std::vector<unsigned int> keys;
  std::size_t read = 0;
  bool ascending = true;
  unsigned int last = 0;
  while (unsigned int const key = in->nextU32()) {
    std::string_view const text = in->nextStringView();
    OrbOriginalCmd* n = originalCmd_[key];
    if (n && n->references() == 1)
      n->fwkValueIs(text.data(), text.size());
    else if (n)
      originalCmd_.newMember(key, Orb::String8(text));  // a node held elsewhere stays as it is
    else
      originalCmd_.valueIs(key, Orb::String8(text));
    ascending = ascending && key > last;
    last = key;
    if (read < std::size(first))
      first[read] = key;
    else
      keys.push_back(key);
    ++read;
  }
  std::size_t distinct = read;
  if (!ascending) {
    keys.insert(keys.begin(), first, first + std::min(read, std::size(first)));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    distinct = keys.size();
  }
  if (originalCmd_.members() == distinct) return;
  if (ascending) keys.insert(keys.begin(), first, first + std::min(read, std::size(first)));
  for (OrbOriginalCmd* n = originalCmd_.first(); n;) {
    OrbOriginalCmd* const next = OriginalCmdMap::nextInTree(n);
    if (!std::binary_search(keys.begin(), keys.end(), n->fwkKey())) originalCmd_.nodeDel(n);
    n = next;
  }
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
