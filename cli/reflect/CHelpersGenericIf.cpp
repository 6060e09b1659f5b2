#include "cli/reflect/CHelpersGenericIf.h"

#include "cli/entities/Config.h"

namespace Cli {

namespace {

using GI = CHelpers::GenericIf_;

// A function attribute: operation 0 calls it with the arguments of the list given as the
// key: a config (missing or null: none), then for createAliases a count.
template <bool kTakesCount>
Orb::Ptr<Orb::GenericIf> functionOp(CHelpers& helpers, ReflectCall const& c) {
  if (c.op.op != Orb::GenericIf::AttributeOp::kRead) reflect::notSupported(c);
  ListArgs const args(c.index.ptr());
  Orb::Ptr<Config> config;
  if (Orb::GenericIf const* a = args.at(0)) {
    auto const* e = static_cast<Orb::Entity const*>(a->voidPtrIs(Config::_fwkType()));
    config = Orb::Ptr<Config>(const_cast<Config*>(static_cast<Config const*>(e)));
  }
  unsigned int count = 0;
  if constexpr (kTakesCount) count = args.get<unsigned int>(1, "count");
  args.noneAfter(kTakesCount ? 2 : 1, c.name);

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
