// Observer bases. A notifiee watches one notifier; the notifier keeps an intrusive list
// of its registered notifiees (Orb/ListRaw.h) and calls their handlers on every change.
//
// A notifiee starts with one reference and notification active (word 0x20000001), the
// flag word 0x4000000, no notifier, strong (counts its notifier) and not registered (not
// in the notifier's list).
// Typed notifiees of each entity type override notifierIs and isRegisteredNotifieeIs
// to keep the notifier's list in step; the bases here only hold the state.
#pragma once

#include <cstdint>

#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Types.h"

namespace Orb {

class ListRawGeneric;

class PtrInterface::NotifieeConst : public VFPtrInterface {
 public:
  // Remembers, while notification is off, that the notifiee was registered.
  static constexpr std::uint32_t kWasRegisteredFlag = 0x80000;
  // The flag word every notifiee starts with.
  static constexpr std::uint32_t kInitialFlags = 0x4000000;
  // A set of notifiee option bits the framework hands along when it creates objects for
  // a connection (OrbType::newEntity from an attribute-log input).
  using Orb_BitSet = std::uint32_t;

  NotifieeConst();
  ~NotifieeConst() override;

  bool hasNotificationActive() const { return (load() & kNotificationActiveBit) != 0; }
  // Off: leaves the notifier's list, remembering registration. On: returns to it (by the
  // insertion rule, so an ordinary notifiee goes to the end).
  virtual void hasNotificationActiveIs(bool b);

  // The object that reacts to this notifiee's notifications: the notifiee itself unless
  // a subclass (a stream adapter's notifiee) says otherwise.
  virtual Ptr<PtrInterface const> orbReactor() const { return Ptr<PtrInterface const>(this); }
  virtual PtrInterface const* orbRawReactor() const { return this; }
  virtual bool isStreamAdapter() const { return false; }

  bool isRegisteredNotifiee() const { return isRegisteredNotifiee_; }
  // The base only records the flag; typed notifiees also join or leave the list.
  virtual void isRegisteredNotifieeIs(bool b) const { isRegisteredNotifiee_ = b; }

  bool isWeakReference() const { return isWeakReference_; }
  // A weak notifiee holds no count on its notifier.
  void isWeakReferenceIs(bool b);

  virtual String8 name() const;
  // Stores n with one count taken on it and releases the count on the old notifier.
  virtual void notifierIs(Ptr<PtrInterface const> const& n);
  PtrInterface const* notifierRaw() const { return notifier_; }

  virtual void onNotificationException(AttributeId) {}
  virtual void onZeroReferences() {}

  NotifieeConst* fwkNext() const { return fwkNext_; }
  void fwkNextIs(NotifieeConst* n) { fwkNext_ = n; }
  std::uint32_t fwkFlags() const { return fwkFlags_; }

 protected:
  // Joins a notifier's list by the insertion rule: stream adapters at the head, every
  // other notifiee at the end.
  void joinList(ListRawGeneric& list) const;
  void leaveList(ListRawGeneric& list) const;

 private:
  friend class ListRawGeneric;  // clears notifier_ when the notifier dies

  PtrInterface const* notifier_ = nullptr;
  NotifieeConst* fwkNext_ = nullptr;
  std::uint32_t fwkFlags_ = kInitialFlags;
  bool isWeakReference_ = false;
  mutable bool isRegisteredNotifiee_ = false;
};

}  // namespace Orb
