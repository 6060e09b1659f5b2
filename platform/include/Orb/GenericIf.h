// Reflective interfaces: generic code reads, writes and iterates the attributes of an
// entity or a value by attribute id and operation id, without knowing its type, and
// hears of the entity's changes through the interface's own observers.
//
// GenericIf is the base of every reflective interface and value wrapper. It is itself a
// notifiee: an entity's interface (a GenericIfEntity subclass) has the entity as its
// notifier, though it is never a member of the entity's notifiee list; a companion
// notifiee of the entity's own type forwards each change to the interface's reactors.
//
// Change delivery. A reactor of an interface asks orbOnAttribute(id, pending) first.
// While the interface's activity (ActivitySm) defers, orbOnAttribute records the change
// and returns true: the attribute goes into the interface's pending slot (a second,
// different attribute turns it into kAllAttributes), the collection's pending byte, if
// given, counts up to 2 (1: the last stored key is the one; 2: several keys, deliver
// without one), and the interface is scheduled on its activity. ActivitySm::run() later
// calls handleNotification on every scheduled interface, which delivers what is pending
// through the same reactors; during its own delivery an interface does not defer, so
// those reactors, and changes its observers make meanwhile, are told at once. While the
// activity does not defer (the default), orbOnAttribute returns false and the reactor
// tells the observers at once.
//
// Threads: an interface, its observers and its activity are used by one thread at a
// time, like the entity they watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <vector>

#include "Orb/Entity.h"
#include "Orb/Exception.h"
#include "Orb/ListRaw.h"
#include "Orb/Notifiee.h"
#include "Orb/Ptr.h"
#include "Orb/Strep.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "Orb/Types.h"

namespace Orb {

class ActivitySm;
class GenericIf;

// --- Reflective errors -------------------------------------------------------------------
// Raised by the GenericIf::throw... functions. subject() is the text the raising code
// passed (an attribute, argument or type name); what() is the worded message.

class GenericIfException : public Exception {
 public:
  GenericIfException(String8 message, String8 subject)
      : Exception(std::move(message)), subject_(std::move(subject)) {}
  String8 const& subject() const { return subject_; }

 private:
  String8 subject_;
};

// A modifying operation through a const interface. The message is the subject itself.
class ConstException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
// A key or index given to an attribute that takes none: "attribute <name> takes no key or index".
class BadIndexAttrException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
// "operation <op> not supported by attribute <name>" (or "by iterators of attribute <name>").
class OpNotSupportedException : public GenericIfException {
 public:
  OpNotSupportedException(String8 message, String8 subject, std::uint32_t op, bool viaIterator)
      : GenericIfException(std::move(message), std::move(subject)),
        op_(op),
        viaIterator_(viaIterator) {}
  std::uint32_t opId() const { return op_; }
  bool viaIterator() const { return viaIterator_; }

 private:
  std::uint32_t op_;
  bool viaIterator_;
};
// A value of the wrong type, or a missing value: "wrong type or missing value: <subject>".
class TypeException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
// More arguments than a function or constructor takes: "too many arguments for <subject>".
class UnknownArgException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
// An attribute name or id the interface does not know: "no such attribute: <subject>".
class UnknownAttrException : public GenericIfException {
  using GenericIfException::GenericIfException;
};

// --- Activities --------------------------------------------------------------------------

// What a delivery runs under; handed to handleNotification.
struct ActivityConfig {
  ActivitySm* activity = nullptr;
};

// The activity of reflective interfaces: the switch that defers their notifications and
// the queue of interfaces with a delivery pending. An interface uses the activity it was
// given (GenericIf::activityIs) or its thread's default one.
class ActivitySm : public VFPtrInterface {
 public:
  ActivitySm() = default;
  // Interfaces still scheduled stay pending; they are simply no longer queued here.
  ~ActivitySm() override;

  // The calling thread's default activity: never deferring unless told to.
  static ActivitySm* threadDefault();

  bool isDeferring() const { return deferring_; }
  // On: orbOnAttribute of the interfaces of this activity takes every change for later.
  void isDeferringIs(bool b) { deferring_ = b; }

  // Effects: calls handleNotification on each scheduled interface, oldest first, until
  // none is scheduled, so changes deferred during a delivery (to other interfaces) are
  // delivered in the same run. Holds a count on each interface while it delivers. Throws: an
  // exception from a delivery goes to that interface's onNotificationException(pending id) and the
  // run goes on; one from onNotificationException leaves run(). Returns the deliveries made.
  std::size_t run();

  std::size_t scheduled() const { return queue_.size(); }
  // Reactor boundaries passed within full deliveries (GenericIf::redispatch).
  std::uint64_t redispatches() const { return redispatches_; }

 private:
  friend class GenericIf;
  void schedule(GenericIf* g);
  void unschedule(GenericIf* g);

  std::deque<GenericIf*> queue_;
  bool deferring_ = false;
  std::uint64_t redispatches_ = 0;
};

// --- The reflective base -----------------------------------------------------------------

class GenericIf : public PtrInterface::NotifieeConst {
 public:
  class NotifieeConst;  // observers of an interface
  struct AttributeOp;
  class AttributeIteratorConst;
  class List_;

  // Values of the pending slot besides an attribute id.
  static constexpr AttributeId kNoPendingAttribute = 0;
  static constexpr AttributeId kAllAttributes = -1;         // several: every reactor
  static constexpr AttributeId kAllAttributesKeyless = -2;  // every reactor, collections keyless

  ~GenericIf() override;

  // When true, every modifying operation (ids 128..255) is refused.
  bool isConst() const { return isConst_; }

  // --- Reflection ---
  virtual OrbType const* type() const = 0;
  // A pointer to the held value (or object) when t is its type; otherwise throws the
  // type error naming this interface's type. The base knows no type.
  virtual void const* voidPtrIs(OrbType const* t) const;
  // The same for a counted type pointer; takes no count on the type.
  void const* voidPtrIs(Ptr<OrbType const> const& t) const { return voidPtrIs(t.ptr()); }
  // The name of an attribute id; empty when unknown.
  virtual String8 attributeString(AttributeId id) const;
  // The base knows no name: throwUnknownAttrException(name).
  virtual AttributeId attributeId(String8 name) const;
  // index: the key, index or argument list; value: the value of a write or enqueue. The
  // base knows no attribute: throwOpNotSupportedException for the whole value (id 0),
  // throwUnknownAttrException otherwise.
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                     Ptr<GenericIf> const& value);
  virtual String8 strRep() const = 0;
  virtual Ptr<GenericIf> clone() = 0;
  virtual Ptr<GenericIf const> clone() const = 0;

  // Zombie state: bit 31 of the count word. No effect when b equals it already.
  virtual void orbDoZombieReactors(bool b);
  // Its flag is the count word's marked-for-deletion bit (orbMarkedForDeletion).

  // --- Iteration (see AttributeIteratorConst) ---
  // The base knows no collection: both raise throwUnknownAttrException.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  // The slots below receive only records this interface created; a subclass that makes
  // records overrides all of them.
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  virtual void attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it);
  // The const twin: the same as the first.
  virtual Ptr<GenericIf const> attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  // A new container iterator at the same position.
  virtual void* attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  // Destroys the container iterator; the collection is untouched.
  virtual void attributeIterator_iterDel(AttributeIteratorConst const& it) const;

  // --- Telling the interface's own observers ---
  // Each calls the handler on every registered observer as the list stood when the call
  // began, in order of attachment. An observer's exception is not caught here: it
  // leaves the call (and reaches the entity's dispatch, which hands it to the companion
  // notifiee's onNotificationException).
  virtual void onAttribute(AttributeId id);
  virtual void onAttribute(AttributeId id, Ptr<GenericIf const> const& key);
  ListRaw<NotifieeConst>& notifieeList() const { return observers_; }

  // --- Deferred delivery ---
  // True when the change is taken for later delivery (see the header comment).
  bool orbOnAttribute(AttributeId id, unsigned char* pending);
  // The interface's activity (its thread's default one unless given another).
  ActivitySm* actsm();
  ActivitySm* activityPtr() const { return activity_.ptr(); }
  // Requires: nothing scheduled on the current activity.
  void activityIs(Ptr<ActivitySm> const& a);
  // The boundary between two reactors of one full delivery.
  void redispatch(ActivitySm* a);
  // Delivers what is pending. The base takes the pending id and resets it: an attribute
  // id goes to onAttribute(id); kAllAttributes and kAllAttributesKeyless are a
  // subclass's to spread over its reactors (it calls this first, then each reactor).
  virtual void handleNotification(ActivityConfig* cfg);
  AttributeId orbPendingAttribute() const { return pending_; }
  void orbPendingAttributeIs(AttributeId id) { pending_ = id; }
  bool isScheduled() const { return scheduled_; }
  bool isDelivering() const { return delivering_; }

  // --- The error functions: each throws and does not return ---
  [[noreturn]] static void throwConstException(char const* text);
  [[noreturn]] static void throwBadIndexAttrException(char const* name);
  [[noreturn]] static void throwOpNotSupportedException(char const* name, std::uint32_t op,
                                                        bool viaIterator);
  [[noreturn]] static void throwTypeException(char const* text);
  [[noreturn]] static void throwUnknownArgException(char const* name);
  [[noreturn]] static void throwUnknownAttrException(char const* name);

 protected:
  explicit GenericIf(bool isConst) : isConst_(isConst) {}
  // The name of id for messages: attributeString(id), or the number.
  String8 attributeLabel(AttributeId id) const;

 private:
  friend class ActivitySm;

  mutable ListRaw<NotifieeConst> observers_;
  Ptr<ActivitySm> activity_;
  AttributeId pending_ = kNoPendingAttribute;
  bool isConst_;
  bool scheduled_ = false;
  bool delivering_ = false;
};

// One attribute operation: the attribute and what to do with it.
struct GenericIf::AttributeOp {
  enum OpId : std::uint32_t {
    kRead = 0,           // a scalar, the member at a key or index, or call a function
    kCount = 1,          // member count of a collection
    kChangeCounter = 2,  // change counter of a collection
    kMembership = 3,     // is there a member at the key or index
    kWrite = 128,
    kDelete = 129,
    kEnqueue = 130,
    kDequeue = 131,
    kEqual = 256,  // operations on a whole value (attribute id 0)
    kNotEqual = 257,
    kIsDefault = 262,
    kSum = 267,
  };

  AttributeId attr;
  OpId op;

  constexpr AttributeOp(AttributeId a, OpId o) : attr(a), op(o) {}
  // Ids 128..255 change what they act on.
  constexpr bool isModifying() const { return op >= 128 && op <= 255; }
};

// An observer of a reflective interface.
class GenericIf::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  GenericIf const* notifier() const { return static_cast<GenericIf const*>(notifierRaw()); }
  // Attaches to n, or detaches when n is null or not a GenericIf; a registered observer
  // joins the interface's observer list at its end.
  void notifierIs(Ptr<PtrInterface const> const& n) override;
  void isRegisteredNotifieeIs(bool b) const override;

  virtual void onAttribute(AttributeId) {}
  virtual void onAttribute(AttributeId, Ptr<GenericIf const> const& /*key*/) {}

 protected:
  NotifieeConst() = default;
  ~NotifieeConst() override;
};

// A position in a collection attribute of an interface: the interface (counted), the
// attribute and the interface's container iterator, which the record owns. Copying a
// record clones the container iterator; destroying it destroys it.
class GenericIf::AttributeIteratorConst {
 public:
  AttributeIteratorConst() = default;  // at the end of nothing
  AttributeIteratorConst(GenericIf const* owner, AttributeId attr, void* iter)
      : owner_(const_cast<GenericIf*>(owner)), attr_(attr), iter_(iter) {}
  AttributeIteratorConst(AttributeIteratorConst const& o);
  AttributeIteratorConst(AttributeIteratorConst&& o) noexcept;
  AttributeIteratorConst& operator=(AttributeIteratorConst o) noexcept;
  ~AttributeIteratorConst();

  GenericIf* owner() const { return owner_.ptr(); }
  AttributeId attributeId() const { return attr_; }
  void* iter() const { return iter_; }

  bool nonNull() const { return iter_ && owner_->attributeIterator_nonNull(*this); }
  void inc() const {
    if (iter_) owner_->attributeIterator_iterInc(*this);
  }
  Ptr<GenericIf const> key() const {
    return iter_ ? owner_->attributeIterator_iterKey(*this) : nullptr;
  }
  // The current member, wrapped with the owner's isConst.
  Ptr<GenericIf> obj() const { return iter_ ? owner_->attributeIterator_iterObj(*this) : nullptr; }

 private:
  Ptr<GenericIf> owner_;
  AttributeId attr_ = 0;
  void* iter_ = nullptr;
};

// A list of reflective values, the argument list of functions and list constructors.
class GenericIf::List_ : public GenericIf {
 public:
  using Elements = std::vector<Ptr<GenericIf>>;  // an element may be null

  static OrbType const* _fwkType();  // "List_"
  static Ptr<List_> List_Is(Elements elements, bool isConst = false);
  explicit List_(Elements elements = {}, bool isConst = false)
      : GenericIf(isConst), elements_(std::move(elements)) {}

  Elements const& elements() const { return elements_; }

  OrbType const* type() const override { return _fwkType(); }
  // &elements() for the list type; otherwise the type error "Orb::GenericIf::List_".
  using GenericIf::voidPtrIs;
  void const* voidPtrIs(OrbType const* t) const override;
  // [<element>, ...], None for a null element.
  String8 strRep() const override;
  // A list of the same elements (shared, not copied).
  Ptr<GenericIf> clone() override;
  Ptr<GenericIf const> clone() const override;

 private:
  Elements elements_;
};

// A reflective value: a copy of one value of T and the type object it is of. voidPtrIs
// answers that type only, with a pointer to the copy; any other type gets the type error
// naming the value's type. Subclasses give the text form and the copy.
template <class T>
class GenericIfValue : public GenericIf {
  static_assert(!std::is_pointer_v<T>, "a pointer has no text form");

 public:
  T const& val() const { return value_; }
  void valIs(T v) { value_ = std::move(v); }

  OrbType const* type() const override { return type_; }
  using GenericIf::voidPtrIs;
  void const* voidPtrIs(OrbType const* t) const override {
    if (t != type_) throwTypeException(type_->name().c_str());
    return &value_;
  }

 protected:
  GenericIfValue(OrbType const* type, T value, bool isConst)
      : GenericIf(isConst), type_(type), value_(std::move(value)) {}
  // For a subclass that changes its copy in place (iterators over it stay valid).
  T& valMutable() { return value_; }

 private:
  OrbType const* type_;
  T value_;
};

// The reflective value of a builtin type T (bool, int, unsigned int, unsigned char,
// double, String8). The type objects of the builtin types wrap values in these.
template <class T>
class GenericIfBuiltin : public GenericIfValue<T> {
 public:
  GenericIfBuiltin(OrbType const* type, T value, bool isConst)
      : GenericIfValue<T>(type, std::move(value), isConst) {}

  String8 strRep() const override { return valueToStrep(this->val()); }
  Ptr<GenericIf> clone() override {
    return make<GenericIfBuiltin>(this->type(), this->val(), this->isConst());
  }
  Ptr<GenericIf const> clone() const override {
    return make<GenericIfBuiltin>(this->type(), this->val(), this->isConst());
  }
};

// The base of reflective interfaces over a counted object that is reached without being
// observed (a walker, say): the interface holds a count on the object and hears of none
// of its changes. A subclass adds the object's attributes.
class GenericIfPtrInterface : public GenericIf {
 public:
  PtrInterface* object() const { return obj_.ptr(); }

  // The object's type object (null without an object).
  OrbType const* type() const override { return obj_ ? obj_->fwkType() : nullptr; }
  // The object when t is type() or one of its bases; otherwise the type error naming type().
  using GenericIf::voidPtrIs;
  void const* voidPtrIs(OrbType const* t) const override;
  // The object's reference text when it is an entity (Orb/Strep.h), None otherwise.
  String8 strRep() const override;

 protected:
  GenericIfPtrInterface(Ptr<PtrInterface> obj, bool isConst)
      : GenericIf(isConst), obj_(std::move(obj)) {}

 private:
  Ptr<PtrInterface> obj_;
};

// The base of the reflective interfaces of entities. The entity is the notifier; an
// interface that is a weak reference holds no count on it, and so must be detached
// (notifierIs(nullptr)) before its entity goes.
class GenericIfEntity : public GenericIf {
 public:
  // The entity, or null.
  virtual Ptr<Entity> obj() { return Ptr<Entity>(const_cast<Entity*>(entity())); }
  virtual Ptr<Entity const> obj() const { return Ptr<Entity const>(entity()); }
  Entity const* entity() const { return static_cast<Entity const*>(notifierRaw()); }

  // The entity's type object (Entity's while there is no entity).
  OrbType const* type() const override;
  // The entity (possibly null) when t is type() or one of its bases; otherwise the type
  // error naming type(). The pointer is the Entity const*.
  using GenericIf::voidPtrIs;
  void const* voidPtrIs(OrbType const* t) const override;
  // The entity's names of the framework's ids.
  String8 attributeString(AttributeId id) const override;
  // The framework attributes every entity offers: "name", "isNondestructing" and
  // "orbHasAttrLogInterface"; any other name is unknown.
  AttributeId attributeId(String8 name) const override;
  // The const check comes first: a modifying operation through a const interface is
  // refused whatever the attribute. Then the framework attributes, which take no key:
  //   name (1)                    read
  //   isNondestructing (6)        read; write (the entity's isNondestructingIs)
  //   orbHasAttrLogInterface (154) read
  // Values read carry the interface's isConst. Any other id goes to GenericIf (no such
  // attribute). Over no entity, these raise the type error naming type().
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  // The entity's reference text (Orb/Strep.h), None without an entity.
  String8 strRep() const override;
  // Attaches to n when it is an entity, otherwise detaches. Counts the entity unless the
  // interface is a weak reference; never joins the entity's notifiee list.
  void notifierIs(Ptr<PtrInterface const> const& n) override;

 protected:
  explicit GenericIfEntity(bool isConst) : GenericIf(isConst) {}
  ~GenericIfEntity() override;
};

}  // namespace Orb
