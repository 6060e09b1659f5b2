// The part every Cli notifiee shares: attaching to and detaching from an entity of type
// X and keeping X's notifiee list in step.
//
// Attach with notifierIs(entity); an object that is not an X detaches. A registered
// notifiee is a member of its notifier's list: notifiees whose reactor is a stream
// adapter go to the head (newest first), all others to the end (attachment order).
#pragma once

#include "Orb/Entity.h"
#include "Orb/ListRaw.h"
#include "Orb/StreamAdapter.h"

namespace Cli {

template <class X>
class NotifieeConstBase : public Orb::Entity::NotifieeConst {
 public:
  X const* notifier() const { return static_cast<X const*>(notifierRaw()); }

  void notifierIs(Orb::Ptr<Orb::PtrInterface const> const& n) override {
    X const* x = dynamic_cast<X const*>(n.ptr());
    X const* cur = notifier();
    if (x == cur) return;
    Orb::Ptr<X const> old(cur);  // alive until the list is updated
    Orb::Entity::NotifieeConst::notifierIs(Orb::Ptr<Orb::PtrInterface const>(x));
    if (isWeakReference()) {
      if (cur) cur->referencesInc();
      if (x) x->referencesDec();
    }
    if (!isRegisteredNotifiee()) return;
    if (cur) leaveList(cur->notifieeList());
    if (x) joinList(x->notifieeList());
  }

  void isRegisteredNotifieeIs(bool b) const override {
    if (b == isRegisteredNotifiee()) return;
    Orb::Entity::NotifieeConst::isRegisteredNotifieeIs(b);
    if (X const* x = notifier()) {
      if (b)
        joinList(x->notifieeList());
      else
        leaveList(x->notifieeList());
    }
  }

  Orb::String8 name() const override {
    X const* x = notifier();
    return x ? Orb::String8(x->name()) : Orb::String8();
  }

  virtual void onIsNondestructing() {}

  // A stream adapter's reactor hearing of a change made by the update its adapter is
  // applying: that adapter's guard would only end its applying state (nothing goes back
  // to the peer the update came from), so this does so without the calls. The
  // zero-references notice is not a change and always reaches the reactor.
  bool echoEnded(Orb::AttributeId id) const {
    Orb::Entity::OrbNboAttrLogSa* sa = echoAdapter_;
    if (!sa || !sa->isApplyingUpdate() || id == Orb::kZeroReferencesAttrId) return false;
    if (!sa->isSyncModeChanging()) sa->isApplyingUpdateIs(false);
    return true;
  }

 protected:
  NotifieeConstBase() = default;
  // The adapter a reactor forwards to (null: an ordinary notifiee, or a reactor whose
  // adapter is gone).
  void echoAdapterIs(Orb::Entity::OrbNboAttrLogSa* sa) { echoAdapter_ = sa; }
  ~NotifieeConstBase() override {
    X const* x = notifier();
    if (!x) return;
    if (isWeakReference()) x->referencesInc();  // the base destructor releases one
    if (isRegisteredNotifiee() && !(referenceWord() & kFrameworkBit)) leaveList(x->notifieeList());
  }

 private:
  Orb::Entity::OrbNboAttrLogSa* echoAdapter_ = nullptr;
};

// X::Notifiee: the same notifiee with non-const access to its notifier.
template <class X, class Const>
class NotifieeBase : public Const {
 public:
  X* notifier() const { return const_cast<X*>(Const::notifier()); }
};

}  // namespace Cli
