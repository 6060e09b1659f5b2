#include "cli/values/Alias.h"

namespace Cli {

Orb::String8 Config::Alias::originalCmdDel(unsigned int key) {
  Orb::Ptr<OrbOriginalCmd> n = originalCmd_[key];
  if (!n) return Orb::String8();
  originalCmd_.nodeDel(n.ptr());
  return n->fwkValue();
}

void Config::Alias::originalCmdDelAll() {
  while (OrbOriginalCmd* n = originalCmd_.first()) originalCmd_.nodeDel(n);
}

bool Config::Alias::operator==(Alias const& o) const {
  if (!(cmdAlias_ == o.cmdAlias_)) return false;
  // Comparing texts runs nothing that could change either map, so the walk needs no
  // counted bookmarks.
  return originalCmd_.sameEntries(
      o.originalCmd_, [](Orb::String8 const& a, Orb::String8 const& b) { return a == b; });
}

}  // namespace Cli
