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
  if (originalCmd_.members() != o.originalCmd_.members()) return false;
  OriginalCmdIteratorConst a = originalCmd_.iteratorConst(), b = o.originalCmd_.iteratorConst();
  for (; a && b; ++a, ++b)
    if (a->fwkKey() != b->fwkKey() || !(a->fwkValue() == b->fwkValue())) return false;
  return !a && !b;
}

}  // namespace Cli
