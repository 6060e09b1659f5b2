/*
 * Implements the reflective interfaces through which attributes are read, written and observed by
 * id, and the queue that delivers change notifications later. A change goes to orbOnAttribute,
 * which merges it into one pending id and queues the interface; ActivitySm::run then calls
 * handleNotification, which tells the observers. An interface's scheduled_ flag has to match its
 * presence in the queue. The remaining code raises typed errors, manages iterator records and
 * lists, and gives interfaces over counted objects and entities.
 */
#include "Orb/GenericIf.h"

#include <algorithm>
#include <string>

#include "Orb/Assert.h"

namespace Orb {

// --- Activities ----------------------------------------------------------------------------

ActivitySm::~ActivitySm() {
  // The queue holds plain pointers. Interfaces still in it are marked as unqueued, or their
  // destructors would try to leave a queue that is gone.
  for (GenericIf* g : queue_) g->scheduled_ = false;
}

ActivitySm* ActivitySm::threadDefault() {
  // One activity per thread, made on first use. Interfaces that took a reference to it in actsm()
  // can keep it alive past the end of the thread.
  thread_local Ptr<ActivitySm> const activity = make<ActivitySm>();
  return activity.ptr();
}

void ActivitySm::schedule(GenericIf* g) {
  // An interface stands in the queue at most once and keeps its first position, however many
  // changes arrive.
  if (g->scheduled_) return;
  g->scheduled_ = true;
  queue_.push_back(g);
}

void ActivitySm::unschedule(GenericIf* g) {
  // The flag guarantees that the find below succeeds; erasing the end iterator would be undefined.
  if (!g->scheduled_) return;
  g->scheduled_ = false;
  queue_.erase(std::find(queue_.begin(), queue_.end(), g));
}

namespace {
// Marks an interface as delivering for one scope. The destructor clears the flag even when the
// handler throws; otherwise orbOnAttribute would refuse to defer for that interface from then on.
struct Delivering {
  explicit Delivering(bool& flag) : flag_(flag) { flag_ = true; }
  ~Delivering() { flag_ = false; }
  bool& flag_;
};
}  // namespace

// Runs until the queue is empty, including interfaces queued by the handlers themselves, so
// handlers that keep scheduling keep it running. The result also counts deliveries that ended in
// an exception.
std::size_t ActivitySm::run() {
  std::size_t deliveries = 0;
  while (!queue_.empty()) {
    // Keeps the interface alive through its own delivery, as an observer may drop the last other
    // reference.
    Ptr<GenericIf> g(queue_.front());
    queue_.pop_front();
    // Cleared together with the pop: an interface that believed itself queued could not be
    // scheduled again.
    g->scheduled_ = false;
    // handleNotification resets the pending id, so it is saved first for the exception handler.
    AttributeId id = g->orbPendingAttribute();
    ActivityConfig cfg{this};
    ++deliveries;
    try {
      Delivering d(g->delivering_);
      g->handleNotification(&cfg);
    } catch (...) {
      // Once this returns, the loop carries on with the next interface, so one failing observer
      // does not hold up the rest.
      g->onNotificationException(id);
    }
  }
  return deliveries;
}

// --- Errors ----------------------------------------------------------------------------------

void GenericIf::throwConstException(char const* text) { throw ConstException(text, text); }

void GenericIf::throwBadIndexAttrException(char const* name) {
  throw BadIndexAttrException(format("attribute %s takes no key or index", name), name);
}

void GenericIf::throwOpNotSupportedException(char const* name, std::uint32_t op, bool viaIterator) {
  // For operation 3 on match through an iterator the text reads "operation 3 not supported by
  // iterators of attribute match". The name, operation and iterator flag also travel as separate
  // values.
  throw OpNotSupportedException(format("operation %u not supported by %sattribute %s", op,
                                       viaIterator ? "iterators of " : "", name),
                                name, op, viaIterator);
}

void GenericIf::throwTypeException(char const* text) {
  throw TypeException(format("wrong type or missing value: %s", text), text);
}

void GenericIf::throwUnknownArgException(char const* name) {
  throw UnknownArgException(format("too many arguments for %s", name), name);
}

void GenericIf::throwUnknownAttrException(char const* name) {
  throw UnknownAttrException(format("no such attribute: %s", name), name);
}

// --- GenericIf ------------------------------------------------------------------------------

GenericIf::~GenericIf() {
  // The queue does not count its interfaces, so a dying one must take itself out or run() would
  // reach a destroyed object.
  if (scheduled_) activity_->unschedule(this);
}

// Gives error texts something to show for an id without a name: 7 becomes "7".
String8 GenericIf::attributeLabel(AttributeId id) const {
  String8 name = attributeString(id);
  return name.empty() ? format("%d", id) : name;
}

// The base has no object to hand out, so it throws for whatever type is asked, naming its own type
// if it has one.
void const* GenericIf::voidPtrIs(OrbType const*) const {
  OrbType const* mine = type();
  throwTypeException(mine ? mine->name().c_str() : "GenericIf");
}

String8 GenericIf::attributeString(AttributeId) const { return String8(); }

AttributeId GenericIf::attributeId(String8 name) const { throwUnknownAttrException(name.c_str()); }

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  // Id 0 is reported as an unsupported operation on the type, any other id as an unknown
  // attribute. Subclasses pass on the ids they do not handle and so end in one of these two
  // errors.
  if (op.attr == 0) {
    OrbType const* mine = type();
    throwOpNotSupportedException(mine ? mine->name().c_str() : "GenericIf", op.op, false);
  }
  throwUnknownAttrException(attributeLabel(op.attr).c_str());
}

void GenericIf::orbDoZombieReactors(bool b) {
  if (b == orbMarkedForDeletion()) return;
  orbMarkedForDeletionIs(b);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  throwUnknownAttrException(attributeLabel(id).c_str());
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const&) const {
  throwUnknownAttrException(attributeLabel(id).c_str());
}

// The base never makes a record, so it never receives one with a container iterator.
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
  return false;
}

void GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
  return nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
  return nullptr;
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  // Forwards to the non-const slot, so a subclass that overrides that one serves both.
  return const_cast<GenericIf*>(this)->attributeIterator_iterObj(it);
}

void* GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
  return nullptr;
}

void GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  ORB_ASSERT(!it.iter() && "a subclass that makes iterators overrides their slots");
}

namespace {
// The observer dispatch: a snapshot, so that attaching or detaching during the call does
// not disturb it; an observer only the snapshot still holds is skipped.
template <class F>
void tellObservers(ListRaw<GenericIf::NotifieeConst> const& list, F const& call) {
  if (list.empty()) return;
  SnapshotIterator<GenericIf::NotifieeConst> it(list);
  while (!it.done()) {
    call(it.current());
    // The skip comes only after a call, because no observer code has run between the snapshot and
    // the first one.
    it.advance();
    while (!it.done() && it.current()->references() == 1) it.advance();
  }
}
}  // namespace

void GenericIf::onAttribute(AttributeId id) {
  tellObservers(observers_, [&](NotifieeConst* n) { n->onAttribute(id); });
}

void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const> const& key) {
  tellObservers(observers_, [&](NotifieeConst* n) { n->onAttribute(id, key); });
}

// Returns true when the change was queued, false when nothing was recorded: the activity is not
// deferring, or this interface is in the middle of a delivery.
bool GenericIf::orbOnAttribute(AttributeId id, unsigned char* pending) {
  ActivitySm* a = actsm();
  if (!a->isDeferring() || delivering_) return false;
  // Several changes collapse into one id. Two changes of attribute 5 stay 5, while 5 followed by 6
  // becomes kAllAttributes. A pending kAllAttributesKeyless is not changed by later ids.
  if (pending_ == kNoPendingAttribute)
    pending_ = id;
  else if (pending_ != id && pending_ != kAllAttributesKeyless)
    pending_ = kAllAttributes;
  // Stops at 2, so the caller's counter tells none, one and several apart without overflowing.
  if (pending && *pending < 2) ++*pending;
  a->schedule(this);
  return true;
}

ActivitySm* GenericIf::actsm() {
  // Bound to the default activity of whichever thread asks first, and kept from then on unless
  // activityIs changes it.
  if (!activity_) activity_ = ActivitySm::threadDefault();
  return activity_.ptr();
}

void GenericIf::activityIs(Ptr<ActivitySm> const& a) {
  // A queued interface would stay in the old activity's queue while its destructor searched the
  // new one.
  ORB_ASSERT(!scheduled_);
  activity_ = a;
}

void GenericIf::redispatch(ActivitySm* a) {
  ORB_ASSERT(a);
  ++a->redispatches_;
}

void GenericIf::handleNotification(ActivityConfig*) {
  AttributeId id = pending_;
  // Reset before the observers are told, so that an id recorded while they run is not wiped
  // afterwards.
  pending_ = kNoPendingAttribute;
  if (id > 0) onAttribute(id);
}

// --- Observers of an interface ---------------------------------------------------------------

void GenericIf::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  GenericIf const* g = dynamic_cast<GenericIf const*>(n.ptr());
  GenericIf const* cur = notifier();
  if (g == cur) return;
  Ptr<GenericIf const> old(cur);  // alive until the lists are updated
  PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const>(g));
  // The base class releases one count on the old notifier and takes one on the new. A weak
  // observer owns neither, so both are undone: leaving aside the count of old, 3 and 1 become 2
  // and 2 in the base and 3 and 1 again here.
  if (isWeakReference()) {
    if (cur) cur->referencesInc();
    if (g) g->referencesDec();
  }
  if (!isRegisteredNotifiee()) return;
  // Uses the old interface after the base has let go of it, which works only because old still
  // holds it.
  if (cur) leaveList(cur->notifieeList());
  if (g) joinList(g->notifieeList());
}

void GenericIf::NotifieeConst::isRegisteredNotifieeIs(bool b) const {
  if (b == isRegisteredNotifiee()) return;
  PtrInterface::NotifieeConst::isRegisteredNotifieeIs(b);
  // Without a notifier only the flag changes; notifierIs joins the list once there is one.
  if (GenericIf const* g = notifier()) {
    if (b)
      joinList(g->notifieeList());
    else
      leaveList(g->notifieeList());
  }
}

GenericIf::NotifieeConst::~NotifieeConst() {
  GenericIf const* g = notifier();
  if (!g) return;
  if (isWeakReference()) g->referencesInc();  // the base destructor releases one
  // Leaves the list before the observer's memory goes, so a later dispatch cannot reach it.
  // Observers with kFrameworkBit in their reference word are not taken out here.
  if (isRegisteredNotifiee() && !(referenceWord() & kFrameworkBit)) leaveList(g->notifieeList());
}

// --- Iterator records ------------------------------------------------------------------------

GenericIf::AttributeIteratorConst::AttributeIteratorConst(AttributeIteratorConst const& o)
    : owner_(o.owner_),
      attr_(o.attr_),
      iter_(o.iter_ ? o.owner_->attributeIterator_iterClone(o) : nullptr) {}

// The source gives up its iterator, so its destructor has nothing to delete. Copying instead asks
// the owner for a clone, since two records must not delete the same iterator.
GenericIf::AttributeIteratorConst::AttributeIteratorConst(AttributeIteratorConst&& o) noexcept
    : owner_(std::move(o.owner_)), attr_(o.attr_), iter_(std::exchange(o.iter_, nullptr)) {}

// The parameter is already a copy or a moved value, so swapping cannot fail halfway. The old
// iterator leaves with o, whose destructor deletes it through its own owner; self-assignment works
// the same way.
GenericIf::AttributeIteratorConst& GenericIf::AttributeIteratorConst::operator=(
    AttributeIteratorConst o) noexcept {
  std::swap(owner_, o.owner_);
  std::swap(attr_, o.attr_);
  std::swap(iter_, o.iter_);
  return *this;
}

GenericIf::AttributeIteratorConst::~AttributeIteratorConst() {
  // Only the owner knows which container iterator lies behind the untyped pointer, so it has to do
  // the deleting.
  if (iter_) owner_->attributeIterator_iterDel(*this);
}

// --- Lists -----------------------------------------------------------------------------------

OrbType const* GenericIf::List_::_fwkType() {
  static OrbType const* const type = new OrbType("List_", nullptr, nullptr, 0);
  return type;
}

Ptr<GenericIf::List_> GenericIf::List_::List_Is(Elements elements, bool isConst) {
  return make<List_>(std::move(elements), isConst);
}

void const* GenericIf::List_::voidPtrIs(OrbType const* t) const {
  // Compares the descriptor's address, so only the exact list type is accepted. The pointer
  // returned leads into this list and is valid no longer than the list.
  if (t != _fwkType()) throwTypeException("Orb::GenericIf::List_");
  return &elements_;
}

// Null elements appear as None: an element written as a, followed by a null one, gives "[a,
// None]", and an empty list gives "[]".
String8 GenericIf::List_::strRep() const {
  std::string out = "[";
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i) out += ", ";
    out += elements_[i] ? elements_[i]->strRep().view() : std::string_view("None");
  }
  out += "]";
  return String8(out);
}

// Copies the sequence but not what its elements point to, so both lists refer to the same
// interfaces.
Ptr<GenericIf> GenericIf::List_::clone() { return make<List_>(elements_, isConst()); }

Ptr<GenericIf const> GenericIf::List_::clone() const { return make<List_>(elements_, isConst()); }

// --- Interfaces over counted objects -------------------------------------------------------

void const* GenericIfPtrInterface::voidPtrIs(OrbType const* t) const {
  OrbType const* mine = type();
  // isA lets a caller ask for a base type of the object's own type as well.
  if (!t || !mine || !mine->isA(t))
    throwTypeException(mine ? mine->name().c_str() : "PtrInterface");
  return obj_.ptr();
}

String8 GenericIfPtrInterface::strRep() const {
  // An object that is not an Entity turns into a null pointer here and is written as such.
  auto const* e = dynamic_cast<Entity const*>(obj_.ptr());
  return valueToStrepOfRawPtr(e, typeid(Entity));
}

// --- Entities' interfaces --------------------------------------------------------------------

GenericIfEntity::~GenericIfEntity() {
  if (isWeakReference() && entity()) entity()->referencesInc();  // the base releases one
}

OrbType const* GenericIfEntity::type() const {
  Entity const* e = entity();
  // Falls back to the Entity type, so type() can still be used for error texts when no entity is
  // attached.
  return e ? e->fwkType() : Entity::_fwkType();
}

void const* GenericIfEntity::voidPtrIs(OrbType const* t) const {
  OrbType const* mine = type();
  if (!t || !mine || !mine->isA(t)) throwTypeException(mine ? mine->name().c_str() : "Entity");
  // Hands out an Entity pointer whichever matching type was asked for, so the caller must cast the
  // untyped pointer back to Entity first.
  return entity();
}

String8 GenericIfEntity::attributeString(AttributeId id) const {
  Entity const* e = entity();
  return e ? e->attributeString(id) : String8();
}

namespace {
struct FrameworkAttr {
  AttributeId id;
  char const* name;
};
// Drives both the name lookup and attributeOp. A new row also needs its own case in the read
// switch, because the default there returns orbHasAttrLogInterface.
constexpr FrameworkAttr kFrameworkAttrs[] = {
    {kNameAttrId, "name"},
    {kIsNondestructingAttrId, "isNondestructing"},
    {kOrbHasAttrLogInterfaceAttrId, "orbHasAttrLogInterface"},
};

template <class T>
Ptr<GenericIf> wrapBuiltin(T const& v, bool isConst) {
  return Builtin<T>::_fwkType()->genericIf(&v, isConst);
}
}  // namespace

AttributeId GenericIfEntity::attributeId(String8 name) const {
  for (FrameworkAttr const& a : kFrameworkAttrs)
    if (name == a.name) return a.id;
  return GenericIf::attributeId(name);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op,
                                            Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
  FrameworkAttr const* attr = nullptr;
  for (FrameworkAttr const& a : kFrameworkAttrs)
    if (a.id == op.attr) attr = &a;
  // Ids outside the table go to the base, which throws. The checks below can then rely on attr and
  // its name.
  if (!attr) return GenericIf::attributeOp(op, index, value);
  if (index) throwBadIndexAttrException(attr->name);
  Entity* e = const_cast<Entity*>(entity());
  if (!e) throwTypeException(type()->name().c_str());
  if (op.op == AttributeOp::kRead) {
    switch (attr->id) {
      case kNameAttrId:
        // The temporary string lives until the end of this statement, long enough for the wrapping
        // call.
        return wrapBuiltin(String8(e->name()), isConst());
      case kIsNondestructingAttrId:
        return wrapBuiltin(e->isNondestructing(), isConst());
      default:
        return wrapBuiltin(e->orbHasAttrLogInterface(), isConst());
    }
  }
  // Of the three attributes only isNondestructing can be written; any other combination reaches
  // the throw at the end.
  if (op.op == AttributeOp::kWrite && attr->id == kIsNondestructingAttrId) {
    if (!value) throwTypeException(attr->name);
    e->isNondestructingIs(*static_cast<bool const*>(value->voidPtrIs(Builtin<bool>::_fwkType())));
    return nullptr;
  }
  throwOpNotSupportedException(attr->name, op.op, false);
}

String8 GenericIfEntity::strRep() const { return valueToStrepOfRawPtr(entity(), typeid(Entity)); }

void GenericIfEntity::notifierIs(Ptr<PtrInterface const> const& n) {
  // An object that is not an Entity counts as none, so passing one detaches the interface from its
  // current entity.
  Entity const* e = dynamic_cast<Entity const*>(n.ptr());
  Entity const* cur = entity();
  if (e == cur) return;
  Ptr<Entity const> old(cur);  // a weak interface holds no count: keep cur alive meanwhile
  PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const>(e));
  // Balances the base class's counting for a weak interface, in the same way as the observers'
  // notifierIs does.
  if (isWeakReference()) {
    if (cur) cur->referencesInc();
    if (e) e->referencesDec();
  }
}

}  // namespace Orb
