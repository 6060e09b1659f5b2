// What the stream needs to know of each attribute, derived from the type's one
// description (X::attrTable(), cli/entities/AttrDesc.h) instead of a table of its own:
// which attributes stream (all but constants and functions), the dirty bit of each (bit
// 0 is isNondestructing, then the streamed attributes in id order), the shape of its
// message header and the kind of step the scheduled walk runs for it.
#pragma once

#include <array>
#include <cstdint>

#include "Orb/Assert.h"
#include "Orb/Types.h"
#include "cli/entities/AttrDesc.h"

namespace Cli {

enum class StreamKind : std::uint8_t {
  Scalar,      // one message with the whole value
  String,      // a text sent in pieces, resumable through the flow-out's value iterator
  Collection,  // a keyed map: per-key messages and snapshots
  History,     // the history ring: per-slot messages and snapshots, one dirty bit
};

// Header fields 4 and 5 of every payload but one bool, int or unsigned int (whose fields
// are 0 and the payload's size).
inline constexpr std::uint8_t kVariableSizeFlag = 1;
inline constexpr std::uint32_t kVariableFixedSize = 0;

struct StreamAttr {
  Orb::AttributeId id = 0;
  std::uint8_t dirtyBit = 0;
  StreamKind kind = StreamKind::Scalar;
  // Header fields 4 and 5 (see kVariableSizeFlag).
  std::uint8_t sizeFlag = kVariableSizeFlag;
  std::uint32_t fixedSize = kVariableFixedSize;
  // A collection whose values are texts, sent in pieces like a string (comment).
  bool pieces = false;
};

// The streamed attributes of one type in id order, isNondestructing (6) first.
class StreamLayout {
 public:
  static constexpr std::size_t kMaxAttrs = 16;

  explicit StreamLayout(AttrTable table) {
    push({Orb::kIsNondestructingAttrId, 0, StreamKind::Scalar, 0, 1});
    for (AttrDesc const& d : table) {
      if (d.kind == AttrKind::Constant || d.kind == AttrKind::Function) continue;
      StreamAttr a{d.id, static_cast<std::uint8_t>(size_), StreamKind::Scalar, kVariableSizeFlag,
                   kVariableFixedSize};
      if (d.kind == AttrKind::KeyedCollection)
        a.kind = StreamKind::Collection, a.pieces = d.valueType == &fwkTypeOf<Orb::String8>;
      else if (d.kind == AttrKind::Queue)
        a.kind = StreamKind::History;
      else if (d.valueType == &fwkTypeOf<Orb::String8>)
        a.kind = StreamKind::String;
      else if (d.valueType == &fwkTypeOf<bool>)
        a.sizeFlag = 0, a.fixedSize = 1;
      else if (d.valueType == &fwkTypeOf<int> || d.valueType == &fwkTypeOf<unsigned int>)
        a.sizeFlag = 0, a.fixedSize = 4;
      push(a);
    }
  }

  StreamAttr const* begin() const { return attrs_.data(); }
  StreamAttr const* end() const { return attrs_.data() + size_; }
  std::size_t size() const { return size_; }

  // The attribute id streams under, or null (a constant, a function, an unknown id).
  StreamAttr const* find(Orb::AttributeId id) const {
    for (StreamAttr const& a : *this)
      if (a.id == id) return &a;
    return nullptr;
  }
  StreamAttr const& at(Orb::AttributeId id) const {
    StreamAttr const* a = find(id);
    ORB_ASSERT(a && "attribute has no place in the stream");
    return *a;
  }
  // The first streamed attribute whose id is at least id, or end().
  StreamAttr const* from(Orb::AttributeId id) const {
    StreamAttr const* a = begin();
    while (a != end() && a->id < id) ++a;
    return a;
  }

 private:
  void push(StreamAttr a) {
    ORB_ASSERT(size_ < kMaxAttrs && (size_ == 0 || attrs_[size_ - 1].id < a.id));
    attrs_[size_++] = a;
  }

  std::array<StreamAttr, kMaxAttrs> attrs_{};
  std::size_t size_ = 0;
};

// The layout of X, built once from X::attrTable().
template <class X>
StreamLayout const& streamLayout() {
  static StreamLayout const layout(X::attrTable());
  return layout;
}

}  // namespace Cli
