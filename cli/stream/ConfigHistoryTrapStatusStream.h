// Cli::ConfigHistoryTrapStatus::OrbNboAttrLogSa: the stream adapter of a
// Cli::ConfigHistoryTrapStatus. It streams isNondestructing and the time the last trap was sent.
#pragma once

#include <span>

#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"

namespace Cli {

// A change of the entity reaches the nested reactor, which forwards it to the method of the same
// name here, and that method sends the value. Received values take the other way, through the
// receive functions listed in streamSteps().
class ConfigHistoryTrapStatus::OrbNboAttrLogSa
    : public StreamAdapterOf<ConfigHistoryTrapStatus, ConfigHistoryTrapStatus::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<ConfigHistoryTrapStatus> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : StreamAdapterOf(flags, n, out, context) {
    // Runs in the body because the base, with its flags, output and context, has to be built
    // first.
    attach(entity);
  }

  virtual void onIsNondestructing() { onIsNondestructingSend(); }
  // The id must be the one that kSteps pairs with lastTrapSentTimeIs, or the peer would apply the
  // value to another attribute or to none.
  virtual void onLastTrapSentTime() { sendScalar<&ConfigHistoryTrapStatus::lastTrapSentTime>(258); }

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();
};

class ConfigHistoryTrapStatus::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<ConfigHistoryTrapStatus, ConfigHistoryTrapStatus::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = ConfigHistoryTrapStatus::OrbNboAttrLogSa;

  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
  void onLastTrapSentTime() override { forward(&Sa::onLastTrapSentTime); }
};

// Adds only names to the generic flow-out; the dirty bits themselves stay in the base's word.
class ConfigHistoryTrapStatus::OrbNboAttrLogSa::FlowOut
    : public FlowOutOf<ConfigHistoryTrapStatus> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    // Bits follow the order of kSteps: attribute 6 has bit 0 and attribute 258 has bit 1.
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }
    void orbIsLastTrapSentTimeDirtyIs(bool b) { fo_.dirtyBitIs(1, b); }

   private:
    // A reference, so this view must not outlive its flow-out.
    FlowOut& fo_;
  };
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }
};

}  // namespace Cli
