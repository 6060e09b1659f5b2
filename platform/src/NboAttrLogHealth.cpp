#include "Orb/NboAttrLogHealth.h"

#include <variant>

#include "Orb/Attr.h"
#include "Orb/Exception.h"
#include "Orb/Type.h"

namespace Orb::NboAttrLog {

namespace {

// The one description of the attributes: name, value type and reader.
using Value = std::variant<unsigned int, int, double, bool, String8>;
struct AttrDesc {
  char const* name;
  Value (*read)(NboAttrLogHealth const&);
};
using H = NboAttrLogHealth;
AttrDesc const kAttrs[] = {
    {"peerUid", [](H const& h) -> Value { return h.peerUid(); }},
    {"peerPid", [](H const& h) -> Value { return h.peerPid(); }},
    {"messagesWritten", [](H const& h) -> Value { return h.messagesWritten(); }},
    {"bytesSent", [](H const& h) -> Value { return h.bytesSent(); }},
    {"waitingBytes", [](H const& h) -> Value { return h.waitingBytes(); }},
    {"freeBufferSpace", [](H const& h) -> Value { return h.freeBufferSpace(); }},
    {"dirtyAttributes", [](H const& h) -> Value { return h.dirtyAttributes(); }},
    {"dirtyKeys", [](H const& h) -> Value { return h.dirtyKeys(); }},
    {"snapshotInProgress", [](H const& h) -> Value { return h.snapshotInProgress(); }},
    {"bookmark", [](H const& h) -> Value { return h.bookmark(); }},
    {"lastResyncTime", [](H const& h) -> Value { return h.lastResyncTime(); }},
    {"lastAbortOrDisconnect", [](H const& h) -> Value { return h.lastAbortOrDisconnect(); }},
    {"connected", [](H const& h) -> Value { return h.connected(); }},
};
static_assert(std::size(kAttrs) == H::kLastAttr - H::kPeerUid + 1);

AttrDesc const* descOf(AttributeId id) {
  return id >= H::kPeerUid && id <= H::kLastAttr ? &kAttrs[id - H::kPeerUid] : nullptr;
}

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
};

OrbType* makeHealthType() {
  auto* t = new HealthType;
  t->isNondestructingIs(true);
  t->isEntityIs(true);
  t->sizeIs(sizeof(NboAttrLogHealth));
  t->hasGenericIfSupportIs(true);
  OrbAttr* d = t->attrDescriptor();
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
  Ptr<NboAttrLogHealth> hold(this);
  SnapshotIterator<NotifieeConst> it(list_);
  for (; !it.done(); it.advance()) it.current()->onHealth(id);
}

// --- notifiees ------------------------------------------------------------------------

NboAttrLogHealth::NotifieeConst::~NotifieeConst() {
  NboAttrLogHealth const* h = notifier();
  if (h && isRegisteredNotifiee()) leaveList(h->notifieeList());
}

void NboAttrLogHealth::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  auto const* h = dynamic_cast<NboAttrLogHealth const*>(n.ptr());
  NboAttrLogHealth const* cur = notifier();
  if (h == cur) return;
  if (cur && isRegisteredNotifiee()) leaveList(cur->notifieeList());
  Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const>(h));
  if (h && isRegisteredNotifiee()) joinList(h->notifieeList());
}

void NboAttrLogHealth::NotifieeConst::isRegisteredNotifieeIs(bool b) const {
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
  companion_->isRegisteredNotifieeIs(true);
  companion_->notifierIs(h);
}

NboAttrLogHealth::GenericIf_::~GenericIf_() {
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
    orbPendingAttributeIs(kNoPendingAttribute);
    for (AttributeId a = kPeerUid; a <= kLastAttr; ++a) onAttribute(a);
    return;
  }
  GenericIfEntity::handleNotification(cfg);
}

}  // namespace Orb::NboAttrLog
