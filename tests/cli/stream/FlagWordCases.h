// The states of an adapter's flag word that decide what a change handler does, with the
// outcome each must have: shared by the tests of the general guard and of the handlers
// that take a path of their own in the usual state.
#pragma once

#include <cstdint>

#include "Orb/StreamAdapter.h"

namespace flagword {

using Sa = Orb::Entity::OrbNboAttrLogSa;

enum class Outcome { SentNow, Deferred, Nothing, RefusedReadOnly };

struct Case {
  char const* what;
  std::uint32_t flags;
  bool roomy;  // the output has sufficient buffer
  Outcome outcome;
  bool applyingAfter;  // isApplyingUpdate after the handler
};

inline constexpr std::uint32_t kBase = Sa::kIsSendEnabled | Sa::kIsSelfScheduling;

inline constexpr Case kCases[] = {
    {"self-scheduling, room", kBase, true, Outcome::SentNow, false},
    {"self-scheduling, no room", kBase, false, Outcome::Deferred, false},
    {"deferring all, room", kBase | Sa::kIsDeferringAll, true, Outcome::Deferred, false},
    {"in the walk, no room", kBase | Sa::kIsHandlingScheduledFlowOut, false, Outcome::SentNow,
     false},
    {"asks the framework, room", Sa::kIsSendEnabled, true, Outcome::SentNow, false},
    {"asks the framework, no room", Sa::kIsSendEnabled, false, Outcome::Deferred, false},
    {"sync mode changing", kBase | Sa::kIsSyncModeChanging, true, Outcome::Nothing, false},
    {"sync mode changing keeps applying", kBase | Sa::kIsSyncModeChanging | Sa::kIsApplyingUpdate,
     true, Outcome::Nothing, true},
    {"applying an update", kBase | Sa::kIsApplyingUpdate, true, Outcome::Nothing, false},
    {"suppressed (bit 5)", kBase | 0x20, true, Outcome::Nothing, false},
    {"suppressed (bit 8)", kBase | 0x100, true, Outcome::Nothing, false},
    {"sending disabled", Sa::kIsSelfScheduling, true, Outcome::Nothing, false},
    {"read-only", kBase | Sa::kIsReadOnly, true, Outcome::RefusedReadOnly, false},
};

}  // namespace flagword
