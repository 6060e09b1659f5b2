// The pending output of one adapter: X::OrbNboAttrLogSa::FlowOut derives from
// FlowOutOf<X>. The framework part holds the resume id, the data bits, the stored read
// position, bookmark and pending aborts; this part holds the dirty word, one bit per
// streamed attribute numbered as in StreamLayout (bit 0: isNondestructing). For a
// collection the bit means "snapshot sent" (synced), for everything else "to send".
#pragma once

#include <cstdint>

#include "Orb/HashMap.h"
#include "Orb/NboAttrLogFlow.h"
#include "cli/stream/StreamAttr.h"

namespace Cli {

class DirtyWord {
 public:
  std::uint32_t bits() const { return bits_; }
  bool bit(unsigned b) const { return (bits_ >> b) & 1u; }
  void bitIs(unsigned b, bool v) {
    if (v)
      bits_ |= 1u << b;
    else
      bits_ &= ~(1u << b);
  }

 private:
  std::uint32_t bits_ = 0;
};

// One key of a keyed dirty set: the key and its dirty flag, linked into the set's map.
class DirtyKey final : public Orb::VFPtrInterface {
 public:
  DirtyKey(Orb::String8 const& key, bool dirty) : key_(key), dirty_(dirty) {}

  std::uint32_t fwkHmHash_ = 0;

  Orb::String8 const& fwkKey() const { return key_; }
  bool const& fwkValue() const { return dirty_; }
  void fwkValueIs(bool b) { dirty_ = b; }
  DirtyKey* fwkHmNext() const { return fwkHmNext_.get<DirtyKey>(); }

 protected:
  void handleZeroRef() const override { delete this; }

 private:
  Orb::String8 key_;
  bool dirty_;

 public:
  Orb::HashMapLink fwkHmNext_;
};

// The keys of a collection still to send: one member per key, however often it changed.
class DirtyKeySet : public Orb::HashMap<DirtyKey, Orb::String8, bool> {
 public:
  void keyIs(Orb::String8 const& key, bool dirty) {
    if (DirtyKey* m = (*this)[key])
      m->fwkValueIs(dirty);
    else
      newMember(Orb::make<DirtyKey>(key, dirty).ptr());
  }
  void keyDel(Orb::String8 const& key) {
    if (DirtyKey* m = (*this)[key]) memberDel(m);
  }
};

template <class X>
class FlowOutOf : public Orb::NboAttrLog::FlowOut {
 public:
  using Orb::NboAttrLog::FlowOut::FlowOut;

  DirtyWord const& dirtyWord() const { return dirty_; }
  bool dirtyBit(unsigned b) const { return dirty_.bit(b); }
  void dirtyBitIs(unsigned b, bool v) { dirty_.bitIs(b, v); }

  // Something is left: the framework's state, an attribute to send, or a collection
  // whose snapshot has not gone out.
  bool hasDirtyAttributes() const override {
    if (Orb::NboAttrLog::FlowOut::hasDirtyAttributes()) return true;
    for (StreamAttr const& a : streamLayout<X>())
      if (dirty_.bit(a.dirtyBit) != (a.kind == StreamKind::Collection)) return true;
    return false;
  }
  // For the connection's health entity: the attributes whose bit says something is left,
  // and pending aborts. A string's stored position is not counted again: its bit is set.
  unsigned int dirtyAttributes() const override {
    auto n = static_cast<unsigned int>(pendingAbort().size());
    for (StreamAttr const& a : streamLayout<X>())
      if (dirty_.bit(a.dirtyBit) != (a.kind == StreamKind::Collection)) ++n;
    return n;
  }

 private:
  DirtyWord dirty_;
};

}  // namespace Cli
