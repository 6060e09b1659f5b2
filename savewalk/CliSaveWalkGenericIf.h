// Cli::CliSaveWalk::GenericIf_: the walker's reflective interface. It answers for
// handledType (258): 0 the flag at a string key (false when absent), 1 the member count,
// 2 the change counter, 3 membership, 128 handledTypeIs, 129 handledTypeDel (the removed
// flag), and iteration in map order; every other id is the base walker's (root,
// attribute, match). The walker sends no notifications, so there is no adapter.
#pragma once

#include <span>

#include "Orb/EntityWalk.h"
#include "cli/reflect/AttrIterator.h"
#include "savewalk/CliSaveWalk.h"

namespace Cli {

class CliSaveWalk::GenericIf_
    : public IteratingGenericIf<CliSaveWalk::GenericIf_, Orb::EntityWalk::GenericIf_> {
 public:
  GenericIf_(Orb::Ptr<CliSaveWalk> const& walk, bool isConst) : IteratingGenericIf(walk, isConst) {}

  // A new interface with notification on.
  static Orb::Ptr<GenericIf_> GenericIf_Is(Orb::Ptr<CliSaveWalk> const& walk, bool isConst);
  // A new walker from an empty list (any element: the unknown-argument error
  // "CliSaveWalk"), as its interface.
  static Orb::Ptr<Orb::GenericIf> genericIfListConstructor(
      Orb::Ptr<Orb::GenericIf const> const& args);

  CliSaveWalk* saveWalk() const { return static_cast<CliSaveWalk*>(walk()); }
  CliSaveWalk& saveWalkRef() const;

  // The walker's type, also over no walker (made from "None" or from another object).
  Orb::OrbType const* type() const override { return CliSaveWalk::_fwkType(); }
  Orb::AttributeId attributeId(Orb::String8 name) const override;
  Orb::Ptr<Orb::GenericIf> attributeOp(AttributeOp const& op,
                                       Orb::Ptr<Orb::GenericIf const> const& index,
                                       Orb::Ptr<Orb::GenericIf> const& value) override;
  Orb::Ptr<Orb::GenericIf> clone() override;
  Orb::Ptr<Orb::GenericIf const> clone() const override;

  static std::span<IterAttr<GenericIf_> const> iterAttrs();
};

}  // namespace Cli
