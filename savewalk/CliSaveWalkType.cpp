// The save walk unit's type object and load-time work: Cli::CliSaveWalk::_Type, created
// on first use like the main unit's types, filed as "Cli::CliSaveWalk", and described to
// the introspection reactor (orbInitCliSaveWalk) when it is active. Built into libCli
// after the main unit, so its static initialiser runs after the main unit's.
#include "Orb/Introspection.h"
#include "Orb/PointerAccess.h"
#include "Orb/Strep.h"
#include "savewalk/CliSaveWalk.h"
#include "savewalk/CliSaveWalkGenericIf.h"

namespace Cli {

// Creates reflective interfaces of walkers: over a walker, from an (empty) argument list
// and from a walker's reference text.
class CliSaveWalk::_Type : public Orb::OrbType {
 public:
  _Type() : Orb::OrbType("CliSaveWalk", nullptr, Orb::EntityWalk::_fwkType(), 0) {}

  using Orb::OrbType::genericIf;
  Orb::Ptr<Orb::GenericIf> genericIf_(Orb::PtrInterface* p, bool isConst) const override {
    return GenericIf_::GenericIf_Is(Orb::Ptr<CliSaveWalk>(dynamic_cast<CliSaveWalk*>(p)), isConst);
  }
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::GenericIf const* args, bool) const override {
    return GenericIf_::genericIfListConstructor(Orb::Ptr<Orb::GenericIf const>(args));
  }
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::String8 const& text, bool isConst) const override {
    Orb::Ptr<CliSaveWalk> w = Orb::strepToValue(text, static_cast<Orb::Ptr<CliSaveWalk>*>(nullptr));
    return genericIf_(w.ptr(), isConst);
  }
};

namespace {

CliSaveWalk::_Type* saveWalkType = nullptr;  // constant-initialised: null before any use
bool registered = false;
Orb::OrbAttr* doFilterAttr = nullptr;
Orb::OrbAttr* handledTypeAttr = nullptr;

template <class T>
void obtainWithPointerAccess() {
  T::_fwkType();
  Orb::forcePointerAccessH(&Orb::Ptr<T>::operator*, &Orb::Ptr<T>::operator->);
}

struct SaveWalkUnitLoad {
  SaveWalkUnitLoad() {
    Orb::OrbType* t = CliSaveWalk::_fwkType();
    Orb::OrbType::typeNodeIs(t, "Cli::CliSaveWalk");
    doFilterAttr = t->attrDescriptor()->attr("doFilter");
    handledTypeAttr = t->attrDescriptor()->attr("handledType");
    orbInitCliSaveWalk();
  }
};

SaveWalkUnitLoad saveWalkUnitLoad;

}  // namespace

Orb::OrbType* CliSaveWalk::_fwkType() {
  if (saveWalkType) return saveWalkType;
  orbInitCliSaveWalk();
  if (saveWalkType) return saveWalkType;
  saveWalkType = new _Type;
  saveWalkType->isNondestructingIs(true);
  Orb::EntityWalk::_fwkType()->derivedTypeQEnq(saveWalkType);
  return saveWalkType;
}

void orbInitCliSaveWalk() {
  if (registered) return;
  Orb::Ptr<Orb::IntrospectionReactor> r = Orb::IntrospectionReactor::global();
  if (!r->isActive()) return;
  registered = true;

  obtainWithPointerAccess<CliSaveWalk>();
  obtainWithPointerAccess<Orb::EntityWalk>();
  Orb::OrbType* t = CliSaveWalk::_fwkType();
  Orb::OrbType* base = Orb::EntityWalk::_fwkType();

  r->handleNameSpace("Cli");
  r->handleType(t, base);
  t->sizeIs(68);
  t->hasGenericIfSupportIs(true);
  for (Orb::OrbType::AttributeQueue::IteratorConst it(base->attributeQ()); !it.done(); ++it) {
    Orb::OrbAttr* a = it->derivedAttr(t);
    t->attributeQEnq(a);
    r->handleAttr(a);
    r->handleAttrContextExit();
  }
  r->defNoninstantiatingAttr(t, "handledType", Orb::Builtin<bool>::_fwkType(),
                             Orb::Builtin<Orb::String8>::_fwkType(), {0x1a20103, 0x400},
                             Orb::OrbAttr::OrbAttrIntrospectionFlags{2},
                             CliSaveWalk::kHandledTypeAttrId);
  r->handleScopeExit();
  r->handleScopeExit();
}

Orb::OrbAttr* cliSaveWalkDoFilterAttr() { return doFilterAttr; }
Orb::OrbAttr* cliSaveWalkHandledTypeAttr() { return handledTypeAttr; }

}  // namespace Cli
