// Cli::AaaCliConfig::OrbNboAttrLogSa: the stream adapter of a Cli::AaaCliConfig. It streams
// isNondestructing and the AAA provider (a string, sent in pieces).
#pragma once

#include <span>

#include "cli/entities/AaaCliConfig.h"
#include "cli/notify/AaaCliConfigNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"

namespace Cli {

class AaaCliConfig::OrbNboAttrLogSa
    : public StreamAdapterOf<AaaCliConfig, AaaCliConfig::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<AaaCliConfig> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : StreamAdapterOf(flags, n, out, context) {
    // The base constructor is given the flags and the output but no entity, so the entity is
    // attached here, once the base is built.
    attach(entity);
  }

  virtual void onIsNondestructing() { onIsNondestructingSend(); }
  // The serializer's bool is dropped here. The step table names the serializer itself beside this
  // handler, so a caller that needs the result can get it from there.
  virtual void onAaaProvider() { orbHandleAaaProviderSerialize(); }

  bool orbHandleAaaProviderSerialize() { return serializeString<&AaaCliConfig::aaaProvider>(258); }

  void handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                             unsigned int n) override;

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();
};

class AaaCliConfig::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<AaaCliConfig, AaaCliConfig::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = AaaCliConfig::OrbNboAttrLogSa;

  // The pointer names a virtual member, so an override in a class derived from the stream adapter
  // is the one that runs.
  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
  void onAaaProvider() override { forward(&Sa::onAaaProvider); }
};

class AaaCliConfig::OrbNboAttrLogSa::FlowOut : public FlowOutOf<AaaCliConfig> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    // Holds a reference and no bits of its own, so it must not outlive the flow-out.
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    // Bit numbers follow the row order of the step table: attribute 6 is bit 0, attribute 258 is
    // bit 1.
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }
    void orbIsAaaProviderDirtyIs(bool b) { fo_.dirtyBitIs(1, b); }

   private:
    FlowOut& fo_;
  };
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }
};

}  // namespace Cli
