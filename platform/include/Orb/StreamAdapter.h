// Stream adapters: the objects that copy an entity's changes onto an attribute log.
// A notifiee whose reactor is an Entity::OrbNboAttrLogSa is put at the head of its
// notifier's list, so the log hears of each change before any other observer.
#pragma once

#include "Orb/Entity.h"

namespace Orb {

class StreamAdapter : public VFPtrInterface {
 public:
  ~StreamAdapter() override;
};

class Entity::OrbNboAttrLogSa : public StreamAdapter {
 public:
  ~OrbNboAttrLogSa() override;
};

}  // namespace Orb
