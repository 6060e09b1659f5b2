/*
 * Lets generic code read, change and iterate the walker's handledType set by attribute id. A name
 * is turned into an id by attributeId, and attributeOp then runs the operation on the walker or
 * passes foreign ids to the base. Iteration goes through the kIters table, whose functions also
 * reach the walker through saveWalkRef.
 */
#include "savewalk/CliSaveWalkGenericIf.h"

#include "cli/reflect/ListArgs.h"
#include "cli/reflect/ValueIf.h"

namespace Cli {

namespace {

using GI = CliSaveWalk::GenericIf_;
using Op = Orb::GenericIf::AttributeOp;
using HandledIt = CliSaveWalk::HandledTypeIteratorConst;
constexpr char const* kName = "handledType";

constexpr IterAttr<GI> kIters[] = {
    {CliSaveWalk::kHandledTypeAttrId, "orb_index",
     [](GI const& g) -> void* { return new HandledIt(g.saveWalkRef().handledTypeIteratorConst()); },
     [](GI const& g, Orb::GenericIf const& key) -> void* {
       // The second function starts at a given key, converted to a string first.
       return mapIteratorAt(g.saveWalkRef().handledTypeMap(), valueOf<Orb::String8>(key));
     },
     iterOpsOf<HandledIt>()},
};

}  // namespace

std::span<IterAttr<GI> const> CliSaveWalk::GenericIf_::iterAttrs() { return kIters; }

Orb::Ptr<GI> CliSaveWalk::GenericIf_::GenericIf_Is(Orb::Ptr<CliSaveWalk> const& walk,
                                                   bool isConst) {
  Orb::Ptr<GI> g = Orb::make<GI>(walk, isConst);
  g->hasNotificationActiveIs(true);
  return g;
}

Orb::Ptr<Orb::GenericIf> CliSaveWalk::GenericIf_::genericIfListConstructor(
    Orb::Ptr<Orb::GenericIf const> const& args) {
  ListArgs a(args.ptr());
  a.noneAfter(0, "CliSaveWalk");
  return Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(cliSaveWalkFactory()), false);
}

// An interface may exist over no walker, so access goes through this check and throws instead of
// dereferencing null.
CliSaveWalk& CliSaveWalk::GenericIf_::saveWalkRef() const {
  CliSaveWalk* w = saveWalk();
  if (!w) throwTypeException("CliSaveWalk");
  return *w;
}

Orb::AttributeId CliSaveWalk::GenericIf_::attributeId(Orb::String8 name) const {
  if (name == kName) return CliSaveWalk::kHandledTypeAttrId;
  return IteratingGenericIf::attributeId(name);
}

Orb::Ptr<Orb::GenericIf> CliSaveWalk::GenericIf_::attributeOp(
    AttributeOp const& op, Orb::Ptr<Orb::GenericIf const> const& index,
    Orb::Ptr<Orb::GenericIf> const& value) {
  // Checked before the id is looked at, so it also guards the base walker's attributes.
  if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
  if (op.attr != CliSaveWalk::kHandledTypeAttrId)
    return IteratingGenericIf::attributeOp(op, index, value);
  CliSaveWalk& w = saveWalkRef();
  // Evaluated only by operations that need a key: count and change counter work with a null index.
  auto key = [&]() -> Orb::String8 const& {
    if (!index) throwTypeException("orb_index");
    return valueOf<Orb::String8>(*index);
  };
  switch (op.op) {
    case Op::kRead:
      return wrapValue(w.handledType(key()), isConst());
    case Op::kCount:
      return wrapValue(w.handledTypeMap().members(), isConst());
    case Op::kChangeCounter:
      return wrapValue(w.handledTypeMap().changeCount(), isConst());
    case Op::kMembership:
      // Presence, not the flag: a name stored with false reads false under kRead but gives true
      // here.
      return wrapValue(w.handledTypeMap()[key()] != nullptr, isConst());
    case Op::kWrite: {
      // The key is taken before the value is checked, so when both are missing the error names
      // orb_index.
      Orb::String8 const k = key();
      if (!value) throwTypeException(kName);
      w.handledTypeIs(k, valueOf<bool>(*value));
      return nullptr;
    }
    case Op::kDelete:
      return wrapValue(w.handledTypeDel(key()), isConst());
    default:
      throwOpNotSupportedException(kName, op.op, false);
  }
}

Orb::Ptr<Orb::GenericIf> CliSaveWalk::GenericIf_::clone() {
  // The copy is a new interface over the same walker, so changes made through one show in the
  // other.
  return GenericIf_Is(Orb::Ptr<CliSaveWalk>(saveWalk()), isConst());
}
Orb::Ptr<Orb::GenericIf const> CliSaveWalk::GenericIf_::clone() const {
  return GenericIf_Is(Orb::Ptr<CliSaveWalk>(saveWalk()), isConst());
}

}  // namespace Cli
