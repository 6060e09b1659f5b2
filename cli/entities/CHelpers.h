// Cli::CHelpers: an entity with no state of its own that carries the bulk alias
// operations (showAliases, createAliases) as function attributes. It has no name.
#pragma once

#include "cli/entities/EntityBase.h"

namespace Cli {

class Config;

class CHelpers : public EntityBase<CHelpers> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/CHelpersGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/CHelpersStream.h

  CHelpers();
  ~CHelpers() override;

  // The bulk alias operations (helpers/CliCHelpers.cpp). Each times itself: it notes the
  // start (timeit_start) and ends with the time line on standard error (timeit_print).
  // A null config is never used: nothing but the time line happens.
  //
  // Sets the aliases "alias1" .. "alias<count - 1>" of config with aliasIs (none for a
  // count of 0 or 1), alias i holding the cmdAlias "alias<i>" and the originalCmd entries
  // 1 -> "cmd1-<i>", 2 -> "cmd2-<i>", 3 -> "cmd3-<i>". An existing alias of such a name is
  // replaced; config's observers hear of every change.
  static void createAliases(Orb::Ptr<Config> const& config, unsigned int count);
  // Lists config's aliases on the buffered standard output (std::cout), in alias-map
  // order:
  //   count <n>
  //   key <alias key>
  //     key <entry key>  val <entry text>        (two leading blanks; one line per
  //                                               originalCmd entry, ascending keys)
  static void showAliases(Orb::Ptr<Config> const& config);

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// A new CHelpers (it has the empty name), holding its only reference.
Orb::Ptr<CHelpers> cHelpersFactory();

}  // namespace Cli
