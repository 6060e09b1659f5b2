#include "cli/reflect/CHelpersGenericIf.h"

#include "cli/entities/Config.h"

namespace Cli {

namespace {

using GI = CHelpers::GenericIf_;
using List = Orb::GenericIf::List_;

// A function attribute: operation 0 calls it with the arguments of the list given as the
// key: a config (missing or null: none), then for createAliases a count.
template <bool kTakesCount>
Orb::Ptr<Orb::GenericIf> functionOp(CHelpers& helpers, ReflectCall const& c) {
  if (c.op.op != Orb::GenericIf::AttributeOp::kRead) reflect::notSupported(c);
  auto const* list = dynamic_cast<List const*>(c.index.ptr());
  if (!list) Orb::GenericIf::throwTypeException("Orb::GenericIf::List_");
  List::Elements const args =
      *static_cast<List::Elements const*>(list->voidPtrIs(List::_fwkType()));

  std::size_t next = 0;
  Orb::Ptr<Config> config;
  if (next < args.size()) {
    if (Orb::GenericIf const* a = args[next].ptr()) {
      auto const* e = static_cast<Orb::Entity const*>(a->voidPtrIs(Config::_fwkType()));
      config = Orb::Ptr<Config>(const_cast<Config*>(static_cast<Config const*>(e)));
    }
    ++next;
  }
  unsigned int count = 0;
  if constexpr (kTakesCount) {
    if (next >= args.size() || !args[next]) Orb::GenericIf::throwTypeException("count");
    count = valueOf<unsigned int>(*args[next]);
    ++next;
  }
  if (next < args.size()) Orb::GenericIf::throwUnknownArgException(c.name);

  // A null config is passed on: the operations then only time themselves.
  if constexpr (kTakesCount)
    helpers.createAliases(config, count);
  else
    helpers.showAliases(config);
  return nullptr;
}

constexpr ReflectAttr<CHelpers> kAttrs[] = {
    {258, &functionOp<false>},
    {259, &functionOp<true>},
};

constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
};

}  // namespace

std::span<ReflectAttr<CHelpers> const> CHelpers::GenericIf_::reflectAttrs() { return kAttrs; }
std::span<ReactorDesc<GI> const> CHelpers::GenericIf_::reactors() { return kReactors; }

}  // namespace Cli
