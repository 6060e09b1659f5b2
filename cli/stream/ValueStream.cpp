#include "cli/stream/ValueStream.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Cli {

using Out = Orb::NboAttrLog::Out;

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, Config::Alias const& v) {
  writeAlias(*out, v);
  return out;
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, HistoryEventTableEntry const& v) {
  writeItem(*out, v);
  return out;
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out, HistoryEventTableIndex v) {
  writeItem(*out, v);
  return out;
}

Orb::Ptr<Out> const& operator<<(Orb::Ptr<Out> const& out,
                                ConfigHistory::HistoryEventTableMetadata const& v) {
  writeItem(*out, v);
  return out;
}

// The texts are built from views here: a short one then needs no call into the library.
Config::Alias::Alias(Orb::NboAttrLog::In* in, Orb::StreamBogon) : cmdAlias_(in->nextStringView()) {
  while (unsigned int key = in->nextU32()) originalCmdIs(key, Orb::String8(in->nextStringView()));
}

void Config::Alias::orbValueIs(Orb::NboAttrLog::In* in, Orb::StreamBogon) {
  std::vector<EntryView> entries;
  bool ascending;
  orbValueIs(readAliasView(*in, entries, ascending));
}

void Config::Alias::orbValueIs(View const& v) {
  cmdAlias_.assign(v.cmdAlias.data(), v.cmdAlias.size());
  bool ascending = true;
  unsigned int last = 0;
  for (EntryView const& e : v.entries) {
    OrbOriginalCmd* n = originalCmd_[e.key];
    if (n && n->references() == 1)
      n->fwkValueIs(e.text.data(), e.text.size());
    else if (n)
      originalCmd_.newMember(e.key, Orb::String8(e.text));  // a node held elsewhere stays as it is
    else
      originalCmd_.valueIs(e.key, Orb::String8(e.text));
    ascending = ascending && e.key > last;
    last = e.key;
  }
  if (ascending && originalCmd_.members() == v.entries.size()) return;
  // Entries the message does not carry go.
  std::vector<unsigned int> keys;
  keys.reserve(v.entries.size());
  for (EntryView const& e : v.entries) keys.push_back(e.key);
  if (!ascending) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  for (OrbOriginalCmd* n = originalCmd_.first(); n;) {
    OrbOriginalCmd* const next = OriginalCmdMap::nextInTree(n);
    if (!std::binary_search(keys.begin(), keys.end(), n->fwkKey())) originalCmd_.nodeDel(n);
    n = next;
  }
}

namespace {
// Named locals fix the order of the reads; as constructor arguments they could be evaluated in any
// order.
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

// Members initialize in declaration order, so head_ must be declared before members_ to match the
// writer.
ConfigHistory::HistoryEventTableMetadata::HistoryEventTableMetadata(Orb::NboAttrLog::In* in,
                                                                    Orb::StreamBogon)
    : head_(in->nextU32()), members_(in->nextU32()) {}

}  // namespace Cli
