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

#include "Orb/NboAttrLog.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace Cli {

using StreamBogon = Orb::StreamBogon;

// The alias as the adapter writes it into the message it has open: inline, because the
// alias stream writes one per change.
inline void writeAlias(Orb::NboAttrLog::Out& o, Config::Alias const& v) {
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

Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 Config::Alias const& v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 HistoryEventTableEntry const& v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 HistoryEventTableIndex v);
Orb::Ptr<Orb::NboAttrLog::Out> const& operator<<(Orb::Ptr<Orb::NboAttrLog::Out> const& out,
                                                 ConfigHistory::HistoryEventTableMetadata const& v);

}  // namespace Cli
