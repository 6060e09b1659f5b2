// Cli::CHelpers::OrbNboAttrLogSa: the stream adapter of a Cli::CHelpers. It streams
// isNondestructing and nothing but isNondestructing: its operations are never streamed.
#pragma once

#include <span>

#include "cli/entities/CHelpers.h"
#include "cli/notify/CHelpersNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"

namespace Cli {

class CHelpers::OrbNboAttrLogSa : public StreamAdapterOf<CHelpers, CHelpers::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  static constexpr bool kHasName = false;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<CHelpers> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : StreamAdapterOf(flags, n, out, context) {
    // Runs after the base is complete, because the entity is not among the base constructor's
    // arguments.
    attach(entity);
  }

  // Virtual because the reactor below reaches it through a member pointer, which still selects a
  // derived class's override.
  virtual void onIsNondestructing() { onIsNondestructingSend(); }

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();
};

class CHelpers::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<CHelpers, CHelpers::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = CHelpers::OrbNboAttrLogSa;

  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
};

class CHelpers::OrbNboAttrLogSa::FlowOut : public FlowOutOf<CHelpers> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    // Reads the flow-out's current word each time, so a change made elsewhere after this view was
    // created shows up here.
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    // Bit 0 is the only one named, matching the single row of the step table.
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }

   private:
    FlowOut& fo_;
  };
  // Returned by value, yet setting a bit through the result changes this flow-out, since the view
  // only refers to it.
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }
};

}  // namespace Cli
