/*
 * Ties observers to the objects they watch and keeps the intrusive list through which they are
 * reached. A notifiee holds a counted reference to its notifier unless it is weak; being on the
 * list is separate, and subclasses call joinList() and leaveList() for it. The list links members
 * through their own next pointer and does not count references to them.
 */
#include "Orb/Notifiee.h"

#include "Orb/ListRaw.h"
#include "Orb/StreamAdapter.h"

namespace Orb {

PtrInterface::NotifieeConst::NotifieeConst() : VFPtrInterface(kNotificationActiveBit | 1) {}

PtrInterface::NotifieeConst::~NotifieeConst() {
  if (notifier_) notifier_->referencesDec();
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool b) {
  if (b == hasNotificationActive()) return;
  if (!b) {
    // The registration is remembered and restored on reactivation: a registered notifiee leaves
    // the list here and joins it again later, while an unregistered one stays out.
    if (isRegisteredNotifiee_)
      fwkFlags_ |= kWasRegisteredFlag;
    else
      fwkFlags_ &= ~kWasRegisteredFlag;
    clearBits(kNotificationActiveBit);
    isRegisteredNotifieeIs(false);
  } else {
    setBits(kNotificationActiveBit);
    if (fwkFlags_ & kWasRegisteredFlag) isRegisteredNotifieeIs(true);
  }
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool b) {
  if (b == isWeakReference_) return;
  isWeakReference_ = b;
  if (!notifier_) return;
  if (b)
    notifier_->referencesDec();
  else
    notifier_->referencesInc();
}

String8 PtrInterface::NotifieeConst::name() const { return String8(); }

// The new notifier is counted before the old one is released, so setting the same object again
// cannot bring its count to zero.
void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  PtrInterface const* old = notifier_;
  notifier_ = n.ptr();
  if (notifier_) notifier_->referencesInc();
  if (old) old->referencesDec();
}

void PtrInterface::NotifieeConst::joinList(ListRawGeneric& list) const {
  auto* self = const_cast<NotifieeConst*>(this);
  Ptr<PtrInterface const> r = orbReactor();
  if (r && dynamic_cast<Entity::OrbNboAttrLogSa const*>(r.ptr()))
    list.pushFrontG(self);
  else
    list.pushBackG(self);
}

void PtrInterface::NotifieeConst::leaveList(ListRawGeneric& list) const {
  list.removeG(const_cast<NotifieeConst*>(this));
}

// The member must not be on a list yet, since its single next pointer is overwritten.
void ListRawGeneric::pushFrontG(Member* m) {
  m->fwkNextIs(first_);
  first_ = m;
  if (!last_) last_ = m;
  ++changeCount_;
  ++count_;
}

void ListRawGeneric::pushBackG(Member* m) {
  m->fwkNextIs(nullptr);
  if (last_)
    last_->fwkNextIs(m);
  else
    first_ = m;
  last_ = m;
  ++changeCount_;
  ++count_;
}

// Walks from the front to find the predecessor. A member that is not found gives false and leaves
// the list and its change count as they were.
bool ListRawGeneric::removeG(Member* m) {
  Member* prev = nullptr;
  Member* cur = first_;
  while (cur && cur != m) {
    prev = cur;
    cur = cur->fwkNext();
  }
  if (!cur) return false;
  if (prev)
    prev->fwkNextIs(cur->fwkNext());
  else
    first_ = cur->fwkNext();
  if (last_ == cur) last_ = prev;
  ++changeCount_;
  --count_;
  return true;
}

void ListRawGeneric::deleteAll() {
  Member* m = first_;
  // The list looks empty from here on to code that a dying member runs.
  first_ = nullptr;
  while (m) {
    Ptr<Member> hold(m);
    Member* next = m->fwkNext();
    m->fwkNextIs(nullptr);
    // A weak member holds no counted reference, so its pointer is cleared without a release.
    if (m->isWeakReference()) m->notifier_ = nullptr;
    m = next;
  }
  last_ = nullptr;
  ++changeCount_;
  count_ = 0;
}

bool ListRawGeneric::contains(Member const* m) const {
  for (Member* cur = first_; cur; cur = cur->fwkNext())
    if (cur == m) return true;
  return false;
}

}  // namespace Orb
