/*
 * Lets the values of a health entity be read by attribute id or name, watched, and mirrored to a
 * peer over the attribute log. A single table, kAttrs, gives the name, getter and setter for an
 * id, and the type description, reflective interface and stream adapter all work from it. notify
 * passes a change to the notifiees on the entity's list; the reflective wrapper hands it on at
 * once, while the adapter sets a bit that handleAttrFlowOut later turns into a message. Incoming
 * messages go through handleAttrDeserialization to the setters.
 */
#include "Orb/NboAttrLogHealth.h"

#include <bit>
#include <type_traits>
#include <variant>

#include "Orb/Attr.h"
#include "Orb/Exception.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/NboAttrLogFlow.h"
#include "Orb/StreamAdapter.h"
#include "Orb/Type.h"

namespace Orb::NboAttrLog {

namespace {

// The one description of the attributes: name, value type, reader and setter.
using Value = std::variant<unsigned int, int, double, bool, String8>;
struct AttrDesc {
  char const* name;
  Value (*read)(NboAttrLogHealth const&);
  void (*write)(NboAttrLogHealth&, Value const&);
};
using H = NboAttrLogHealth;
// The getter and setter are template arguments, so the lambdas capture nothing and convert to
// plain function pointers. T comes from the getter's return type and must be one of the
// alternatives of Value.
template <auto Get, auto Set>
AttrDesc desc(char const* name) {
  using T = std::decay_t<std::invoke_result_t<decltype(Get), H const&>>;
  return {name, [](H const& h) -> Value { return (h.*Get)(); },
          [](H& h, Value const& v) { (h.*Set)(std::get<T>(v)); }};
}
// Rows stand in the order of the attribute ids, because descOf indexes by id - kPeerUid. A row out
// of place would pair an id with another attribute's name and accessors.
AttrDesc const kAttrs[] = {
    desc<&H::peerUid, &H::peerUidIs>("peerUid"),
    desc<&H::peerPid, &H::peerPidIs>("peerPid"),
    desc<&H::messagesWritten, &H::messagesWrittenIs>("messagesWritten"),
    desc<&H::bytesSent, &H::bytesSentIs>("bytesSent"),
    desc<&H::waitingBytes, &H::waitingBytesIs>("waitingBytes"),
    desc<&H::freeBufferSpace, &H::freeBufferSpaceIs>("freeBufferSpace"),
    desc<&H::dirtyAttributes, &H::dirtyAttributesIs>("dirtyAttributes"),
    desc<&H::dirtyKeys, &H::dirtyKeysIs>("dirtyKeys"),
    desc<&H::snapshotInProgress, &H::snapshotInProgressIs>("snapshotInProgress"),
    desc<&H::bookmark, &H::bookmarkIs>("bookmark"),
    desc<&H::lastResyncTime, &H::lastResyncTimeIs>("lastResyncTime"),
    desc<&H::lastAbortOrDisconnect, &H::lastAbortOrDisconnectIs>("lastAbortOrDisconnect"),
    desc<&H::connected, &H::connectedIs>("connected"),
};
// Proves the number of rows, not their order: a new attribute needs its id and its row at the same
// position.
static_assert(std::size(kAttrs) == H::kLastAttr - H::kPeerUid + 1);

// Null means the id lies outside this class's range, and the callers that can meet such an id then
// turn to the base class. For example, kPeerUid + 2 gives row 2, messagesWritten.
AttrDesc const* descOf(AttributeId id) {
  return id >= H::kPeerUid && id <= H::kLastAttr ? &kAttrs[id - H::kPeerUid] : nullptr;
}

// index is the position of the active alternative in Value, so the cases here and in readValue
// must follow the order in which Value lists its types.
OrbType const* valueType(std::size_t index) {
  switch (index) {
    case 0:
      return Builtin<unsigned int>::_fwkType();
    case 1:
      return Builtin<int>::_fwkType();
    case 2:
      return Builtin<double>::_fwkType();
    case 3:
      return Builtin<bool>::_fwkType();
    default:
      return Builtin<String8>::_fwkType();
  }
}

class HealthType : public OrbType {
 public:
  HealthType() : OrbType("NboAttrLogHealth", nullptr, Entity::_fwkType(), 0) {}
  using OrbType::genericIf;
  Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const override {
    auto* h = dynamic_cast<NboAttrLogHealth*>(p);
    if (!h) return nullptr;
    Ptr<GenericIf> g = make<NboAttrLogHealth::GenericIf_>(Ptr<NboAttrLogHealth>(h), isConst);
    g->hasNotificationActiveIs(true);
    return g;
  }
  // A reader's copy: the constructor argument is the name.
  Ptr<Entity> newEntity(Ptr<In> const& in, PtrInterface::NotifieeConst::Orb_BitSet, unsigned int,
                        PtrInterface*) const override {
    return make<NboAttrLogHealth>(Name(in->nextString()));
  }
};

OrbType* makeHealthType() {
  auto* t = new HealthType;
  t->isNondestructingIs(true);
  t->isEntityIs(true);
  t->sizeIs(sizeof(NboAttrLogHealth));
  t->hasGenericIfSupportIs(true);
  OrbAttr* d = t->attrDescriptor();
  // A throwaway instance whose getters show which alternative each attribute yields. It is built
  // while the static in _fwkType is still being initialised, so nothing on this path may call
  // NboAttrLogHealth::_fwkType.
  NboAttrLogHealth probe("");
  for (AttributeId id = H::kPeerUid; id <= H::kLastAttr; ++id)
    t->attributeQEnq(d->attrIs(descOf(id)->name, valueType(descOf(id)->read(probe).index()),
                               nullptr, nullptr, {0x220143, 0x1000400}, id));
  Entity::_fwkType()->derivedTypeQEnq(t);
  OrbType::typeNodeIs(t, "Orb::NboAttrLogHealth");
  return t;
}

}  // namespace

NboAttrLogHealth::NboAttrLogHealth(Name name) : Entity(std::move(name)) {}
NboAttrLogHealth::~NboAttrLogHealth() = default;

OrbType* NboAttrLogHealth::_fwkType() {
  static OrbType* const type = makeHealthType();
  return type;
}

String8 NboAttrLogHealth::attributeString(AttributeId id) const {
  if (AttrDesc const* d = descOf(id)) return d->name;
  return Entity::attributeString(id);
}

void NboAttrLogHealth::notify(AttributeId id) {
  // A notifiee may drop the last other reference to this entity; the hold keeps it and its list
  // alive until the loop is over.
  Ptr<NboAttrLogHealth> hold(this);
  SnapshotIterator<NotifieeConst> it(list_);
  for (; !it.done(); it.advance()) it.current()->onHealth(id);
}

// --- notifiees ------------------------------------------------------------------------

NboAttrLogHealth::NotifieeConst::~NotifieeConst() {
  NboAttrLogHealth const* h = notifier();
  if (h && isRegisteredNotifiee()) leaveList(h->notifieeList());
}

// A notifiee is on a health's list while it is registered and has that health as notifier. The old
// list is left before the base class forgets the old notifier, and the new one is joined once the
// new notifier is set. An object of another class casts to null and so unbinds the notifiee.
void NboAttrLogHealth::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  auto const* h = dynamic_cast<NboAttrLogHealth const*>(n.ptr());
  NboAttrLogHealth const* cur = notifier();
  if (h == cur) return;
  if (cur && isRegisteredNotifiee()) leaveList(cur->notifieeList());
  Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const>(h));
  if (h && isRegisteredNotifiee()) joinList(h->notifieeList());
}

void NboAttrLogHealth::NotifieeConst::isRegisteredNotifieeIs(bool b) const {
  // Without this return a repeated call would join or leave the list twice.
  if (b == isRegisteredNotifiee()) return;
  Entity::NotifieeConst::isRegisteredNotifieeIs(b);
  if (NboAttrLogHealth const* h = notifier())
    b ? joinList(h->notifieeList()) : leaveList(h->notifieeList());
}

// --- reflective interface -------------------------------------------------------------

class NboAttrLogHealth::GenericIf_::Companion : public NboAttrLogHealth::NotifieeConst {
 public:
  explicit Companion(GenericIf_* gif) : gif_(gif) {}
  void onHealth(AttributeId id) override {
    if (gif_) gif_->onHealth(id);
  }
  GenericIf_* gif_;
};

NboAttrLogHealth::GenericIf_::GenericIf_(Ptr<NboAttrLogHealth> const& h, bool isConst)
    : GenericIfEntity(isConst) {
  notifierIs(h);
  companion_ = make<Companion>(this);
  // Registering while the companion has no notifier joins no list yet; notifierIs then joins it
  // once.
  companion_->isRegisteredNotifieeIs(true);
  companion_->notifierIs(h);
}

NboAttrLogHealth::GenericIf_::~GenericIf_() {
  // Cleared first, so a companion that something else still holds calls no dead wrapper.
  companion_->gif_ = nullptr;
  companion_->notifierIs(nullptr);
}

AttributeId NboAttrLogHealth::GenericIf_::attributeId(String8 name) const {
  for (AttributeId id = kPeerUid; id <= kLastAttr; ++id)
    if (name == descOf(id)->name) return id;
  return GenericIfEntity::attributeId(name);
}

String8 NboAttrLogHealth::GenericIf_::attributeString(AttributeId id) const {
  if (AttrDesc const* d = descOf(id)) return d->name;
  return GenericIfEntity::attributeString(id);
}

Ptr<GenericIf> NboAttrLogHealth::GenericIf_::attributeOp(AttributeOp const& op,
                                                         Ptr<GenericIf const> const& index,
                                                         Ptr<GenericIf> const& value) {
  // Checked before the lookup, so the base class's attributes are guarded as well.
  if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
  AttrDesc const* d = descOf(op.attr);
  if (!d) return GenericIfEntity::attributeOp(op, index, value);
  if (!health()) throwTypeException("NboAttrLogHealth");
  if (index) throwBadIndexAttrException(d->name);
  if (op.op != AttributeOp::kRead) throwOpNotSupportedException(d->name, op.op, false);
  Value v = d->read(*health());
  return std::visit(
      [&](auto const& x) {
        using T = std::decay_t<decltype(x)>;
        return Builtin<T>::_fwkType()->genericIf(static_cast<void const*>(&x), isConst());
      },
      v);
}

Ptr<GenericIf> NboAttrLogHealth::GenericIf_::clone() {
  Ptr<GenericIf> g =
      make<GenericIf_>(Ptr<NboAttrLogHealth>(const_cast<NboAttrLogHealth*>(health())), isConst());
  g->hasNotificationActiveIs(true);
  return g;
}

Ptr<GenericIf const> NboAttrLogHealth::GenericIf_::clone() const {
  return const_cast<GenericIf_*>(this)->clone();
}

void NboAttrLogHealth::GenericIf_::onHealth(AttributeId id) {
  if (orbOnAttribute(id, nullptr)) return;
  onAttribute(id);
}

void NboAttrLogHealth::GenericIf_::handleNotification(ActivityConfig* cfg) {
  AttributeId id = orbPendingAttribute();
  if (id == kAllAttributes || id == kAllAttributesKeyless) {
    // Cleared before the loop, so that a mark set by one of the callbacks is not wiped out
    // afterwards.
    orbPendingAttributeIs(kNoPendingAttribute);
    for (AttributeId a = kPeerUid; a <= kLastAttr; ++a) onAttribute(a);
    return;
  }
  GenericIfEntity::handleNotification(cfg);
}

// --- stream adapter -------------------------------------------------------------------

namespace {

std::uint32_t bitOf(AttributeId id) { return 1u << (id - H::kPeerUid); }
// Thirteen attributes give (1u << 13) - 1 = 8191, one bit per row. The shift limits this scheme to
// 31 attributes where unsigned int has 32 bits.
constexpr std::uint32_t kAllBits = (1u << (H::kLastAttr - H::kPeerUid + 1)) - 1;

// Four-byte values and bool state their size in the header; a double has 0 there, 1 as the third
// header argument and a payload of 8 bytes. The string "abc" asks for a payload of 4 + 3 = 7
// bytes.
void writeValue(Out& out, EntityId entity, AttributeId id, Value const& v) {
  std::visit(
      [&](auto const& x) {
        using T = std::decay_t<decltype(x)>;
        bool const fixed = std::is_same_v<T, bool> || sizeof(T) == 4;
        std::size_t payload = sizeof(T);
        if constexpr (std::is_same_v<T, String8>) payload = 4 + x.size();
        Out::Message m(out,
                       MsgHeader(entity, id, fixed ? 0 : 1,
                                 fixed ? static_cast<std::uint32_t>(sizeof(T)) : 0, 0, 0),
                       payload);
        m << x;
        m.close();
      },
      v);
}

// like supplies the type and nothing else; its contents are ignored. Choosing the wrong case would
// take the wrong bytes from the input.
Value readValue(In& in, Value const& like) {
  switch (like.index()) {
    case 0:
      return in.nextU32();
    case 1:
      return static_cast<int>(in.nextS32());
    case 2:
      return in.nextSeconds();
    case 3:
      return in.nextbool();
    default:
      return in.nextString();
  }
}

}  // namespace

// Sends nothing by itself: a change is a dirty bit of its flow-out, which the endpoint
// walks once per drain (sendHealth), so a busy connection sends one health update per
// turn, not one per change.
class NboAttrLogHealth::OrbNboAttrLogSa : public Entity::OrbNboAttrLogSa {
 public:
  struct HealthFlowOut : FlowOut {
    using FlowOut::FlowOut;
    std::uint32_t dirty = 0;  // bit (id - kPeerUid)
    unsigned int dirtyAttributes() const override {
      return FlowOut::dirtyAttributes() + static_cast<unsigned int>(std::popcount(dirty));
    }
    bool hasDirtyAttributes() const override { return FlowOut::hasDirtyAttributes() || dirty; }
  };

  class Reactor : public NboAttrLogHealth::NotifieeConst {
   public:
    explicit Reactor(OrbNboAttrLogSa* sa) : sa_(sa) {}
    Ptr<PtrInterface const> orbReactor() const override { return Ptr<PtrInterface const>(sa_); }
    PtrInterface const* orbRawReactor() const override { return sa_; }
    void onHealth(AttributeId id) override {
      if (sa_) sa_->onHealth(id);
    }
    OrbNboAttrLogSa* sa_;
  };

  OrbNboAttrLogSa(Orb_BitSet flags, NboAttrLogHealth* h, unsigned int n, Ptr<Out> const& out,
                  PtrInterface* ctx)
      : Entity::OrbNboAttrLogSa(flags, n, out, ctx) {
    reactor_ = make<Reactor>(this);
    reactor_->isRegisteredNotifieeIs(true);
    reactor_->notifierIs(Ptr<PtrInterface const>(h));
    notifierIs(Ptr<PtrInterface const>(h));
    if (wantsWeakReference()) isWeakReferenceIs(true);
  }
  ~OrbNboAttrLogSa() override {
    isWeakReferenceIs(false);
    reactor_->sa_ = nullptr;
    reactor_->isRegisteredNotifieeIs(false);
    reactor_->notifierIs(nullptr);
  }

  NboAttrLogHealth* health() const {
    return const_cast<NboAttrLogHealth*>(dynamic_cast<NboAttrLogHealth const*>(notifierRaw()));
  }
  // The cast holds because this class's flowOutIs creates a HealthFlowOut; null stays null.
  HealthFlowOut* fo() const { return static_cast<HealthFlowOut*>(flowOut()); }

  void onHealth(AttributeId id) {
    // While an update from the peer is being applied, the setter's notification stops here;
    // otherwise the value would be sent back to where it came from.
    if (isSyncModeChanging() || isApplyingUpdate() || isSendSuppressed() || !isSendEnabled() ||
        !nboAttrLogOut() || !streamDemuxer())
      return;
    // Reuses a pending flow-out or creates one. The start id 0x7fffffff lies above the attribute
    // ids, so flowOutIs sets no bits and the next line marks just the changed attribute.
    streamDemuxer()->createFlowOut(this, ConnectDesc(), false, 0x7fffffff);
    fo()->dirty |= bitOf(id);
  }

  Ptr<FlowOut> flowOutIs(Ptr<Out> const& out, ConnectDesc const& d, bool flag,
                         AttributeId start) override {
    auto f = make<HealthFlowOut>(out, this, d, flag, start);
    if (start <= kPeerUid) f->dirty = kAllBits;  // a mount: the whole entity
    return f;
  }

  // Every dirty attribute at once: thirteen small messages at most, which the endpoint
  // writes only while the output has sufficient buffer.
  AttributeId handleAttrFlowOut(AttributeId) override {
    HealthFlowOut* f = fo();
    NboAttrLogHealth const* h = health();
    if (!f || !h) return 0;
    HandlingScheduledFlowOutAnchor anchor(this, true);
    // Values are read now, not when they changed: three changes to bytesSent between two drains
    // give one message with the latest value.
    for (AttributeId id = kPeerUid; id <= kLastAttr; ++id)
      if (f->dirty & bitOf(id)) writeValue(*nboAttrLogOut(), entityId(), id, descOf(id)->read(*h));
    // Reset after the last write, so an exception on the way leaves the bits set.
    f->dirty = 0;
    return 0;
  }

  void handleAttrDeserialization(AttributeId id, DeserializationOptions o, unsigned int size,
                                 Ptr<In> const& given) override {
    // given is null when the call comes from handleAttrRun; the bytes then come from the
    // connection's own input.
    Ptr<In> in = given ? given : nboAttrLogOut()->reverseLog();
    if (!in) return;
    NboAttrLogHealth* h = health();
    AttrDesc const* d = descOf(id);
    // Ids outside the table, such as that of the sync mode message, go to the base class, which
    // throws for those it does not know.
    if (!d || !h) return doBaseOrbNboAttrLogSaMsg(id, o, size, in);
    // What a connection says of itself is its own to say: the peer cannot set it.
    Endpoint* e = streamDemuxer() ? streamDemuxer()->endpoint() : nullptr;
    if (e && e->health().ptr() == h)
      throwRangeException(format("attribute log: health %s is written by its own connection only",
                                 h->name().c_str()));
    // The current value is read to pick the input reader by type, so v holds the alternative that
    // write requires.
    Value v = readValue(*in, d->read(*h));
    ApplyingUpdateAnchor applying(this);
    d->write(*h, v);
  }

 private:
  Ptr<Reactor> reactor_;
};

Ptr<Entity::OrbNboAttrLogSa> NboAttrLogHealth::orbNboAttrLogSaIs(
    PtrInterface::NotifieeConst::Orb_BitSet flags, unsigned int n, Ptr<Out> const& out,
    PtrInterface* context) {
  if (!out) throwRangeException("null ValidPtr");
  // One adapter per output: a second call returns the existing one and ignores its other
  // arguments.
  if (auto sa = orbNboAttrLogSa(Ptr<Out const>(out))) return sa;
  return make<OrbNboAttrLogSa>(flags, this, n, out, context);
}

Ptr<Entity::OrbNboAttrLogSa> NboAttrLogHealth::orbNboAttrLogSa(Ptr<Out const> const& out) {
  return nboAttrLogSaFind(list_, this, out);
}

}  // namespace Orb::NboAttrLog
