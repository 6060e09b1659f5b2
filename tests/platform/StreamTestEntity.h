// A small entity of the tests' own that streams through the attribute log: one scalar
// (count, 258), one string sent in pieces (label, 259) and one keyed collection (tags,
// 260: key -> int, -260 removes a key). Its adapter follows the rules the library's
// adapters follow: send at once while the output has room, defer into a flow-out
// otherwise, apply received changes without echoing them to their sender.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Orb/Entity.h"
#include "Orb/ListRaw.h"
#include "Orb/NboAttrLog.h"
#include "Orb/NboAttrLogFlow.h"
#include "Orb/StreamAdapter.h"
#include "Orb/Type.h"

namespace StreamTest {

// The order of these ids matters. handleAttrFlowOut() sends in ascending id order, and flowOutIs()
// treats each id at or above its start as owed.
inline constexpr Orb::AttributeId kCount = 258, kLabel = 259, kTags = 260;

class Widget : public Orb::Entity {
 public:
  class Notifiee;
  class Sa;

  explicit Widget(Orb::Name name) : Orb::Entity(std::move(name)) {}
  ~Widget() override;

  int count() const { return count_; }
  Orb::String8 const& label() const { return label_; }
  std::map<Orb::String8, int> const& tags() const { return tags_; }
  // A missing key reads as 0, the same as a stored 0, so code that must tell them apart asks
  // tags() instead, as Sa::sendTag() does.
  int tag(Orb::String8 const& k) const {
    auto it = tags_.find(k);
    return it == tags_.end() ? 0 : it->second;
  }

  inline void countIs(int v);
  inline void labelIs(Orb::String8 v);
  inline void tagIs(Orb::String8 const& k, int v);
  inline void tagDel(Orb::String8 const& k);

  Orb::ListRaw<Notifiee>& notifieeList() const { return list_; }

  static Orb::OrbType* _fwkType();
  Orb::OrbType const* fwkType() const override { return _fwkType(); }
  bool orbHasAttrLogInterface() const override { return true; }

  inline Orb::Ptr<OrbNboAttrLogSa> orbNboAttrLogSaIs(
      Orb::PtrInterface::NotifieeConst::Orb_BitSet flags, unsigned int n,
      Orb::Ptr<Orb::NboAttrLog::Out> const& out, Orb::PtrInterface* ctx) override;
  // Overriding one overload hides the base's others of the same name, which is why the
  // using-declaration follows.
  Orb::Ptr<OrbNboAttrLogSa> orbNboAttrLogSa(
      Orb::Ptr<Orb::NboAttrLog::Out const> const& out) override {
    return Orb::nboAttrLogSaFind(list_, this, out);
  }
  using Orb::Entity::orbNboAttrLogSa;

 private:
  template <class F>
  void notify(F f);

  int count_ = 0;
  Orb::String8 label_;
  std::map<Orb::String8, int> tags_;
  mutable Orb::ListRaw<Notifiee> list_;
};

// A notifiee sits in a widget's list exactly while it is registered and has that widget as
// notifier. Both setters and the destructor keep this rule, so the two properties can be set in
// either order.
class Widget::Notifiee : public Orb::Entity::NotifieeConst {
 public:
  virtual void onCount() {}
  virtual void onLabel() {}
  virtual void onTag(Orb::String8) {}

  Widget* notifier() const {
    return const_cast<Widget*>(static_cast<Widget const*>(notifierRaw()));
  }
  void notifierIs(Orb::Ptr<Orb::PtrInterface const> const& n) override {
    // An object that is not a Widget casts to null here and so detaches the notifiee.
    Widget const* w = dynamic_cast<Widget const*>(n.ptr());
    Widget const* cur = notifier();
    if (w == cur) return;
    // Keeps the previous widget alive until its list has been left, even if the base call drops
    // the last other reference to it.
    Orb::Ptr<Widget const> old(cur);
    Orb::Entity::NotifieeConst::notifierIs(Orb::Ptr<Orb::PtrInterface const>(w));
    // A weak notifiee holds no count of its own, so the counts the base call moved from the old
    // widget to the new one are undone here.
    if (isWeakReference()) {
      if (cur) cur->referencesInc();
      if (w) w->referencesDec();
    }
    if (!isRegisteredNotifiee()) return;
    if (cur) leaveList(cur->notifieeList());
    if (w) joinList(w->notifieeList());
  }
  void isRegisteredNotifieeIs(bool b) const override {
    // Without this return a repeated call would join or leave the list twice.
    if (b == isRegisteredNotifiee()) return;
    Orb::Entity::NotifieeConst::isRegisteredNotifieeIs(b);
    if (Widget const* w = notifier())
      b ? joinList(w->notifieeList()) : leaveList(w->notifieeList());
  }
  ~Notifiee() override {
    Widget const* w = notifier();
    if (!w) return;
    // Gives back the count that a weak notifiee does not hold, so that the base's later release of
    // the notifier balances.
    if (isWeakReference()) w->referencesInc();
    if (isRegisteredNotifiee()) leaveList(w->notifieeList());
  }
};

template <class F>
void Widget::notify(F f) {
  // Handlers run synchronously, so by the time a setter returns, each attached adapter has sent
  // the change, deferred it or swallowed it.
  Orb::SnapshotIterator<Notifiee> it(list_);
  for (; !it.done(); it.advance()) f(it.current());
}

void Widget::countIs(int v) {
  if (v == count_) return;
  // Stored before notifying, because handlers take no value and read it back from the widget.
  count_ = v;
  notify([](Notifiee* n) { n->onCount(); });
}
void Widget::labelIs(Orb::String8 v) {
  if (v == label_) return;
  label_ = std::move(v);
  notify([](Notifiee* n) { n->onLabel(); });
}
void Widget::tagIs(Orb::String8 const& k, int v) {
  auto it = tags_.find(k);
  // Tests presence and not just tag(k), so setting a new key to 0 still counts as a change and is
  // announced.
  if (it != tags_.end() && it->second == v) return;
  tags_[k] = v;
  notify([&](Notifiee* n) { n->onTag(k); });
}
void Widget::tagDel(Orb::String8 const& k) {
  // Removal uses the same callback as setting. The key is gone before handlers run, so a handler
  // recognises a removal by not finding it.
  if (!tags_.erase(k)) return;
  notify([&](Notifiee* n) { n->onTag(k); });
}

// Connects one widget to one log. Outgoing: the Reactor forwards a change to onCount(), onLabel()
// or onTag(), which asks blocked(), then sends or marks the change in the FlowOut for
// handleAttrFlowOut() to drain later. Incoming: handleAttrDeserialization() calls the widget's
// setters under an ApplyingUpdateAnchor. The notification that comes back is swallowed by
// blocked() in this adapter, while adapters on other logs pass it on.
class Widget::Sa : public Orb::Entity::OrbNboAttrLogSa {
 public:
  using Out = Orb::NboAttrLog::Out;

  struct FlowOut : Orb::NboAttrLog::FlowOut {
    using Orb::NboAttrLog::FlowOut::FlowOut;
    // tagsSynced false means the whole collection is owed as a snapshot. dirtyTags holds single
    // changed keys. No values are kept here, only what must be read from the widget at sending
    // time.
    bool countDirty = false, labelDirty = false, tagsSynced = true;
    std::set<Orb::String8> dirtyTags;
    unsigned int dirtyAttributes() const override {
      // Each flag adds 0 or 1: a dirty count plus unsynced tags add 2. Single dirty keys are
      // counted by dirtyKeys() instead.
      return Orb::NboAttrLog::FlowOut::dirtyAttributes() + countDirty + labelDirty + !tagsSynced;
    }
    unsigned int dirtyKeys() const override {
      return Orb::NboAttrLog::FlowOut::dirtyKeys() + static_cast<unsigned int>(dirtyTags.size());
    }
    bool hasDirtyAttributes() const override {
      return Orb::NboAttrLog::FlowOut::hasDirtyAttributes() || countDirty || labelDirty ||
             !tagsSynced || !dirtyTags.empty();
    }
  };

  // Receives the Widget-specific callbacks for the Sa, which itself is only an Entity notifiee.
  // ~Sa clears sa_, so a Reactor that someone still holds ignores later callbacks.
  class Reactor : public Widget::Notifiee {
   public:
    explicit Reactor(Sa* sa) : sa_(sa) {}
    Orb::Ptr<Orb::PtrInterface const> orbReactor() const override {
      return Orb::Ptr<Orb::PtrInterface const>(sa_);
    }
    Orb::PtrInterface const* orbRawReactor() const override { return sa_; }
    void onCount() override {
      if (sa_) sa_->onCount();
    }
    void onLabel() override {
      if (sa_) sa_->onLabel();
    }
    void onTag(Orb::String8 k) override {
      if (sa_) sa_->onTag(k);
    }
    Sa* sa_;
  };

  Sa(Orb_BitSet flags, Widget* w, unsigned int n, Orb::Ptr<Out> const& out, Orb::PtrInterface* ctx)
      : OrbNboAttrLogSa(flags, n, out, ctx) {
    reactor_ = Orb::make<Reactor>(this);
    // Registering first means that notifierIs() joins the widget's list. The reactor turns weak
    // only once attached, and from then on does not keep the widget alive.
    reactor_->isRegisteredNotifieeIs(true);
    reactor_->notifierIs(Orb::Ptr<Orb::PtrInterface const>(w));
    reactor_->isWeakReferenceIs(true);
    notifierIs(Orb::Ptr<Orb::PtrInterface const>(w));
    if (wantsWeakReference()) isWeakReferenceIs(true);
  }
  ~Sa() override {
    // Takes a counted reference first, so the widget outlives the detaching of the reactor below.
    isWeakReferenceIs(false);
    if (reactor_) {
      reactor_->isRegisteredNotifieeIs(false);
      reactor_->notifierIs(nullptr);
      reactor_->sa_ = nullptr;
    }
  }

  Widget* widget() const {
    return const_cast<Widget*>(dynamic_cast<Widget const*>(orbNotifierEntity()));
  }
  // The cast holds because flowOutIs() creates this class's own FlowOut. Null means that nothing
  // is deferred.
  FlowOut* fo() const { return static_cast<FlowOut*>(flowOut()); }

  // --- sending
  // The common guard: true when the handler must not send now.
  bool blocked(Orb::AttributeId id) {
    if (isSyncModeChanging()) return true;
    // While a value for this id is still arriving in pieces, a local change to it is not sent.
    if (!isApplyingUpdate() && handlingFlowInFor(id)) return true;
    if (isSendSuppressed() || !isSendEnabled() || isApplyingUpdate() || !nboAttrLogOut()) {
      // The mark is used up by one notification. After a received count has been swallowed here, a
      // further change made by a later notifiee is sent as a normal local one.
      isApplyingUpdateIs(false);
      return true;
    }
    return false;
  }
  bool sendNow() const {
    // An existing flow-out forces deferral even when there is room, since a direct send would
    // overtake what is already waiting. The scheduled run itself is exempt.
    return isHandlingScheduledFlowOut() ||
           (nboAttrLogOut()->hasSufficientBuffer() && !isDeferringAll() && !flowOut());
  }
  FlowOut* defer(Orb::AttributeId id) {
    streamDemuxer()->createFlowOut(this, Orb::ConnectDesc(), false, 0x7fffffff);
    // fo() is read after createFlowOut() because the flow-out may not have existed before.
    fo()->attrIdIs(id);
    return fo();
  }
  void header(Orb::AttributeId id, std::uint8_t sizeFlag, std::uint32_t fixed) {
    // Each header() opens a transaction that close() must end after the body. The count gives its
    // fixed size of 4 bytes; bodies that contain a string pass flag 1 and size 0.
    nboAttrLogOut()->nextHeaderIs(
        Orb::NboAttrLog::MsgHeader(entityId(), id, sizeFlag, fixed, 0, 0));
    *nboAttrLogOut() << Orb::Connection::Out::kTransactOpen;
  }
  void close() { *nboAttrLogOut() << Orb::Connection::Out::kTransactClose; }

  void onCount() {
    if (blocked(kCount)) return;
    if (!sendNow()) {
      // Only the fact of a change is stored. If count goes 1, 2, 3 while deferred, one message
      // with 3 goes out.
      defer(kCount)->countDirty = true;
      return;
    }
    header(kCount, 0, 4);
    *nboAttrLogOut() << widget()->count();
    close();
  }
  void onLabel() { labelSerialize(); }
  // True when the whole label went out.
  bool labelSerialize() {
    // True here means there is nothing left to do, so handleAttrFlowOut() moves on past the label.
    // During a sync mode change it is false and the label stays owed.
    if (blocked(kLabel)) return !isSyncModeChanging();
    Orb::String8::IteratorConst it(widget()->label(), 0);
    FlowOut* f = fo();
    // A scheduled run resumes at the saved position. A change that arrives between runs drops that
    // position and leaves sending to the next run. Otherwise the label starts at 0.
    if (f && isHandlingScheduledFlowOut() && f->valueIter())
      it = Orb::orbFlowOutValueDeq<Orb::String8::IteratorConst>(f);
    else if (f && !isHandlingScheduledFlowOut()) {
      if (f->valueIter()) f->valueIterIs(nullptr);  // restart with the new value
      // The receiver may already hold pieces of the old label. The abort marker goes out before
      // the new text and makes it discard them.
      f->pendingAbortIs(kLabel, true);
      f->attrIdIs(kLabel);
      f->labelDirty = true;
      return false;
    }
    Out& out = *nboAttrLogOut();
    // The test comes last so that an empty label still produces one message.
    do {
      // A scheduled run needs room for one message of maximum size. A direct send asks for more,
      // over 49151 free bytes.
      bool room = f ? (continueFlowOut() && out.freeSpace() >= out.maxMessageSize())
                    : out.freeSpace() > 0xbfff && !isDeferringAll();
      if (!room) {
        if (!f) f = defer(kLabel);
        f->labelDirty = true;
        // Saves the position reached: if two pieces went out before space ran short, the next run
        // begins with the third.
        Orb::orbFlowOutValueEnq(f, it);
        return false;
      }
      header(kLabel, 1, 0);
      out << it;
      close();
    } while (it.position() < it.text().size());
    if (f) f->labelDirty = false;
    return true;
  }
  void onTag(Orb::String8 const& k) {
    if (blocked(kTags)) return;
    if (!sendNow()) {
      // The set merges repeated changes to a key. Whether it goes out as a value or a removal is
      // decided in sendTag() from the state at that time.
      defer(kTags)->dirtyTags.insert(k);
      return;
    }
    sendTag(k);
  }
  void sendTag(Orb::String8 const& k) {
    auto const& tags = widget()->tags();
    bool present = tags.count(k) != 0;
    // A removal carries the negative id and the key alone; the receiver reads a value only for the
    // positive id.
    header(present ? kTags : -kTags, 1, 0);
    *nboAttrLogOut() << k;
    if (present) *nboAttrLogOut() << tags.at(k);
    close();
  }

  Orb::Ptr<Orb::NboAttrLog::FlowOut> flowOutIs(Orb::Ptr<Out> const& out, Orb::ConnectDesc const& d,
                                               bool flag, Orb::AttributeId start) override {
    auto f = Orb::make<FlowOut>(out, this, d, flag, start);
    // With start 259 the count counts as already sent, while label and tags are owed. A start
    // above 260 owes nothing, leaving only what is marked later.
    f->countDirty = start <= kCount;
    f->labelDirty = start <= kLabel;
    f->tagsSynced = start > kTags;
    return f;
  }
  void freeResyncState(Orb::Ptr<Orb::NboAttrLog::FlowOut> const& f) override {
    // The dirty marks stay set, so a label cut off here is sent again from its beginning.
    f->bookmarkIs(nullptr);
    f->valueIterIs(nullptr);
  }

  Orb::AttributeId handleAttrFlowOut(Orb::AttributeId start) override {
    FlowOut* f = fo();
    // Marks the run as scheduled, which lets sendNow() and labelSerialize() send although a
    // flow-out exists.
    Orb::HandlingScheduledFlowOutAnchor anchor(this, f != nullptr);
    if (!f) return 0;
    // A copy, because pendingAbortDel() changes the list during the loop.
    std::vector<Orb::AttributeId> aborts = f->pendingAbort();
    for (Orb::AttributeId id : aborts) {
      sendTransactionMarker(id, attrTransactionAbort, 0);
      f->pendingAbortDel(id);
    }
    if (start <= kCount) {
      f->attrIdIs(kCount);
      if (f->countDirty) onCount(), f->countDirty = false;
      // The returned id is where the next run starts. The count is done, so that is the label.
      if (!continueFlowOut()) return kLabel;
    }
    if (start <= kLabel) {
      f->attrIdIs(kLabel);
      if (f->labelDirty || f->valueIter()) {
        if (!labelSerialize()) return kLabel;
      }
      if (!continueFlowOut()) return kTags;
    }
    if (start <= kTags) {
      f->attrIdIs(kTags);
      if (!f->tagsSynced) {
        sendTransactionMarker(kTags, attrTransactionBegin, 0);
        // No room check inside the loop, so the begin and end markers enclose the complete
        // collection. Keys sent here leave dirtyTags; a key deleted meanwhile stays there and
        // follows as a removal.
        for (auto const& [k, v] : widget()->tags()) sendTag(k), f->dirtyTags.erase(k);
        sendTransactionMarker(kTags, attrTransactionEnd, 0);
        f->tagsSynced = true;
      }
      while (!f->dirtyTags.empty()) {
        if (!continueFlowOut()) return kTags;
        // Copied before the erase, which would destroy the element a reference pointed to.
        Orb::String8 k = *f->dirtyTags.begin();
        f->dirtyTags.erase(f->dirtyTags.begin());
        sendTag(k);
      }
    }
    // Zero only when nothing is owed any more, the base's attributes included.
    return f->hasDirtyAttributes() ? 6 : 0;
  }

  // --- receiving
  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions o, unsigned int size,
                                 Orb::Ptr<Orb::NboAttrLog::In> const& given) override {
    Orb::Ptr<Orb::NboAttrLog::In> in = given ? given : nboAttrLogOut()->reverseLog();
    if (!in) return;
    // Updates must not nest, because the applying mark is a single flag per adapter.
    if (isApplyingUpdate()) Orb::throwRangeException("entity reactor is already active");
    if (id != Orb::NboAttrLog::kSyncModeAttrId && isRemoteReadOnly() && !readOnlyRemoteOk(id) &&
        !convertedToWritable(false))
      Orb::throwRangeException("write-update from readonly proxy: " + widget()->name().str());
    Widget* w = widget();
    switch (id) {
      case kCount: {
        int v = in->nextS32();
        Orb::ApplyingUpdateAnchor a(this);
        w->countIs(v);
        return;
      }
      case kLabel: {
        Orb::NboAttrLog::FlowIn* fi = streamDemuxer()->flowIn(entityId());
        Orb::String8::Iterator local;
        // The first piece is read into local, later ones into the iterator kept in the flow-in. A
        // label that fits one message never needs a flow-in.
        Orb::String8::Iterator* p = fi ? Orb::orbFlowInIterator(fi, kLabel, false) : &local;
        {
          // Limits the read to this message's bytes. The block ends the limit before the setter
          // runs.
          Orb::ConnectionInSizeAnchor limit(in, size);
          *in >> *p;
        }
        if (p->complete()) {
          // Taken out before the deletion below, since p may point into the flow-in.
          Orb::String8 s = p->string();
          if (fi) {
            Orb::orbFlowInIteratorDel(fi, kLabel);
            streamDemuxer()->flowInDel(entityId());
          }
          Orb::ApplyingUpdateAnchor a(this);
          w->labelIs(s);
        } else if (!fi) {
          Orb::orbFlowInIteratorIs(streamDemuxer()->flowInIs(entityId()), kLabel, local);
        }
        return;
      }
      case kTags: {
        Orb::String8 k = in->nextString();
        int v = in->nextS32();
        // Recorded even if the value is unchanged, so the end of a snapshot knows the sender still
        // has this key.
        received_.insert(k);
        Orb::ApplyingUpdateAnchor a(this);
        w->tagIs(k, v);
        return;
      }
      case -kTags: {
        Orb::String8 k = in->nextString();
        Orb::ApplyingUpdateAnchor a(this);
        w->tagDel(k);
        return;
      }
      default:
        doBaseOrbNboAttrLogSaMsg(id, o, size, in);
    }
  }
  void handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type, unsigned int) override {
    // An abort or end drops a half-received label, so later pieces start afresh.
    if (id == kLabel && type != attrTransactionBegin) {
      if (auto* fi = streamDemuxer()->flowIn(entityId())) {
        Orb::orbFlowInIteratorDel(fi, kLabel);
        streamDemuxer()->flowInDel(entityId());
      }
    }
    if (id != kTags) return;
    if (type == attrTransactionBegin) {
      // Between begin and end received_ gathers the sender's keys. At the end, local keys outside
      // it are removed: with a, b, c here and a, c received, b goes. An end without a begin is
      // ignored, as received_ would then prove nothing.
      received_.clear();
      inSnapshot_ = true;
    } else if (type == attrTransactionEnd && inSnapshot_) {
      inSnapshot_ = false;
      // A copy, because tagDel() erases from the live map.
      std::map<Orb::String8, int> now = widget()->tags();
      for (auto const& [k, v] : now)
        if (!received_.count(k)) {
          // A new anchor for each key, because blocked() clears the mark on the first
          // notification.
          Orb::ApplyingUpdateAnchor a(this);
          widget()->tagDel(k);
        }
    }
  }

  Orb::Ptr<Reactor> reactor_;
  std::set<Orb::String8> received_;
  bool inSnapshot_ = false;
};

inline Widget::~Widget() = default;

Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> Widget::orbNboAttrLogSaIs(
    Orb::PtrInterface::NotifieeConst::Orb_BitSet flags, unsigned int n,
    Orb::Ptr<Orb::NboAttrLog::Out> const& out, Orb::PtrInterface* ctx) {
  if (!out) Orb::throwRangeException("null ValidPtr");
  // Asking twice for the same log returns the existing adapter; a second one would send each
  // change twice.
  if (auto sa = orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(out))) return sa;
  return Orb::make<Sa>(flags, this, n, out, ctx);
}

class WidgetType : public Orb::OrbType {
 public:
  WidgetType() : Orb::OrbType("Widget", nullptr, Orb::Entity::_fwkType(), 0) {}
  Orb::Ptr<Orb::Entity> newEntity(Orb::Ptr<Orb::NboAttrLog::In> const& in,
                                  Orb::PtrInterface::NotifieeConst::Orb_BitSet, unsigned int,
                                  Orb::PtrInterface*) const override {
    // Only the name is read at creation. Count, label and tags arrive afterwards as attributes.
    return Orb::make<Widget>(in->nextString());
  }
};

inline Orb::OrbType* Widget::_fwkType() {
  // Built once on first use and not deleted, so the type stays valid during static destruction.
  // The flags are set before the type is entered under its qualified name.
  static Orb::OrbType* const t = [] {
    auto* w = new WidgetType;
    w->isNondestructingIs(true);
    w->isEntityIs(true);
    Orb::OrbType::typeNodeIs(w, "StreamTest::Widget");
    return w;
  }();
  return t;
}

}  // namespace StreamTest
