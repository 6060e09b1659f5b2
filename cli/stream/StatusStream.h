// Cli::Status::OrbNboAttrLogSa: the stream adapter of a Cli::Status. It streams
// isNondestructing and the time the startup configuration was last written.
#pragma once

#include <span>

#include "cli/entities/Status.h"
#include "cli/notify/StatusNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"

namespace Cli {

class Status::OrbNboAttrLogSa : public StreamAdapterOf<Status, Status::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<Status> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : StreamAdapterOf(flags, n, out, context) {
    // Called from this body, not the base constructor, because it hands the reactor a pointer to
    // the finished adapter.
    attach(entity);
  }

  virtual void onIsNondestructing() { onIsNondestructingSend(); }
  virtual void onStartupConfigLastWriteTime() {
    // The accessor is read as the message is written, so two changes deferred before the walk
    // share one dirty bit and go out as one message with the latest value.
    sendScalar<&Status::startupConfigLastWriteTime>(258);
  }

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();
};

class Status::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<Status, Status::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = Status::OrbNboAttrLogSa;

  // The reactor, not the adapter, sits in the entity's notifiee list, so entity changes reach the
  // handlers through these overrides.
  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
  void onStartupConfigLastWriteTime() override { forward(&Sa::onStartupConfigLastWriteTime); }
};

class Status::OrbNboAttrLogSa::FlowOut : public FlowOutOf<Status> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    // These fixed bit numbers must match those from streamLayout, which the walk and flowOutIs
    // use.
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }
    void orbIsStartupConfigLastWriteTimeDirtyIs(bool b) { fo_.dirtyBitIs(1, b); }

   private:
    // Not owned: the view must not outlive its flow-out.
    FlowOut& fo_;
  };
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }
};

}  // namespace Cli
