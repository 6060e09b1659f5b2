// The reactor of a stream adapter: X::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_ derives
// from ReactorOf and adds one line per handler. The reactor is the adapter's member of
// the entity's notifiee list: a registered, weak notifiee whose orbReactor() is the
// adapter, so the list puts it ahead of every ordinary observer. The adapter itself is
// never in the list. The back pointer to the adapter holds no count; the adapter's
// destructor clears it, after which the reactor forwards nothing.
#pragma once

#include "Orb/Ptr.h"
#include "Orb/Types.h"

namespace Cli {

template <class X, class Sa>
class ReactorOf : public X::Notifiee {
 public:
  // Requires: sa is alive (its constructor calls this). Effects: a registered, weak
  // notifiee of entity that forwards to sa.
  ReactorOf(Orb::Ptr<X> const& entity, Sa* sa) : sa_(sa) {
    this->echoAdapterIs(sa);
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(entity);
    this->isWeakReferenceIs(true);
  }

  // A new reactor of entity for sa, counted.
  static Orb::Ptr<typename Sa::OrbNboAttrLogSaAdapter_> OrbNboAttrLogSaAdapter_Is(
      Orb::Ptr<X> const& entity, Orb::Ptr<Sa> const& sa) {
    return Orb::make<typename Sa::OrbNboAttrLogSaAdapter_>(entity, sa.ptr());
  }

  Orb::Ptr<Sa> orbReactorAdapter() const { return Orb::Ptr<Sa>(sa_); }
  // The adapter without a count, for a handler whose work cannot release it.
  Sa* adapter() const { return sa_; }
  void orbReactorAdapterIs(Orb::Ptr<Sa> const& sa) {
    sa_ = sa.ptr();
    this->echoAdapterIs(sa_);
  }

  Orb::Ptr<Orb::PtrInterface const> orbReactor() const override {
    return Orb::Ptr<Orb::PtrInterface const>(sa_);
  }
  Orb::PtrInterface const* orbRawReactor() const override { return sa_; }

  // Mutual with the adapter's: the equality test at the top of each ends the exchange;
  // a zombie reactor (bit 31) does not pass the change on.
  void hasNotificationActiveIs(bool b) override {
    if (b == this->hasNotificationActive()) return;
    X::Notifiee::hasNotificationActiveIs(b);
    if (sa_ && !(this->referenceWord() & Orb::PtrInterface::kFrameworkBit))
      sa_->hasNotificationActiveIs(b);
  }
  void onNotificationException(Orb::AttributeId id) override {
    if (sa_) sa_->baseOnNotificationException(id);
  }
  void onZeroReferences() override {
    if (sa_) sa_->baseOnZeroReferences();
    hasNotificationActiveIs(false);
  }
  virtual void orbDoZombieReactors(bool b) {
    bool const zombie = (this->referenceWord() & Orb::PtrInterface::kFrameworkBit) != 0;
    if (b == zombie) return;
    if (this->notifier()) hasNotificationActiveIs(!b);
    markedIs(b);
  }
  void markedIs(bool b) {
    if (b)
      this->setBits(Orb::PtrInterface::kFrameworkBit);
    else
      this->clearBits(Orb::PtrInterface::kFrameworkBit);
  }

 protected:
  // Calls the adapter's handler, holding the adapter for the call: a handler may write
  // to an output whose failure releases the adapter.
  template <class... A>
  void forward(void (Sa::*handler)(A...), A const&... args) const {
    if (!sa_) return;
    Orb::Ptr<Sa> hold(sa_);
    (sa_->*handler)(args...);
  }

 private:
  Sa* sa_;
};

}  // namespace Cli
