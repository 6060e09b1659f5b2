// The alias collection at scale: insertion with an observer, the listing walk, lookup
// (of the member, and returning a copy) and removal, each beside the same workload on
// std::unordered_map of std::map and on absl::flat_hash_map of absl::btree_map, both
// with a std::function observer. Memory per alias is measured with a counting allocator,
// both sides alike, as two counters: bytes_per_alias, the usable bytes of every block the
// global allocator handed out, and held_bytes_per_alias, the bytes it holds for them: the
// same plus its 8-byte header per block (glibc: a block in use costs its usable size and
// the header; a larger mapped block costs 16 and page rounding, too little to matter).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"

namespace {
bool gCounting = false;
long long gLiveBytes = 0;
long long gHeldBytes = 0;
constexpr long long kHeader = sizeof(std::size_t);
// Calls of the global allocator, counted always: one add per call, on every side alike.
long long gNewCalls = 0;
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++gNewCalls;
  if (gCounting) {
    long long const usable = static_cast<long long>(malloc_usable_size(p));
    gLiveBytes += usable;
    gHeldBytes += usable + kHeader;
  }
  return p;
}
namespace {
// The replaced operator new allocates with malloc, so free is the matching release; GCC
// sees only the operator new/free pair once this is inlined into a container.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void release(void* p) {
  if (p && gCounting) {
    long long const usable = static_cast<long long>(malloc_usable_size(p));
    gLiveBytes -= usable;
    gHeldBytes -= usable + kHeader;
  }
  std::free(p);
}
#pragma GCC diagnostic pop
}  // namespace
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

// The texts createAliases makes for alias i: "alias%d", "cmd1-%d", "cmd2-%d", "cmd3-%d".
struct Texts {
  std::vector<std::string> key, c1, c2, c3;
};

Texts const& texts(std::size_t n) {
  static std::map<std::size_t, Texts> cache;
  Texts& t = cache[n];
  if (t.key.empty()) {
    char buf[32];
    for (std::size_t i = 1; i <= n; ++i) {
      auto fmt = [&](char const* f) {
        std::snprintf(buf, sizeof buf, f, static_cast<int>(i));
        return std::string(buf);
      };
      t.key.push_back(fmt("alias%d"));
      t.c1.push_back(fmt("cmd1-%d"));
      t.c2.push_back(fmt("cmd2-%d"));
      t.c3.push_back(fmt("cmd3-%d"));
    }
  }
  return t;
}

// ---- ours ----

class Observer : public Cli::Config::Notifiee {
 public:
  void onAlias(Orb::String8 key) override { heard += key.size(); }
  std::size_t heard = 0;
};

struct Ours {
  Orb::Ptr<Cli::Config> config = Orb::make<Cli::Config>("bench");
  Orb::Ptr<Observer> observer = Orb::make<Observer>();
  Ours() {
    observer->isRegisteredNotifieeIs(true);
    observer->notifierIs(config);
  }
  ~Ours() { observer->notifierIs(nullptr); }
  std::size_t heard() const { return observer->heard; }

  void insert(Texts const& t, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      Orb::String8 key(t.key[i]);
      Cli::Config::Alias v(key);
      v.originalCmdIs(1, Orb::String8(t.c1[i]));
      v.originalCmdIs(2, Orb::String8(t.c2[i]));
      v.originalCmdIs(3, Orb::String8(t.c3[i]));
      config->aliasIs(key, std::move(v));
    }
  }
};

// ---- baselines ----
// The same value and the same procedure on general-purpose containers: std's
// unordered_map of map, and Abseil's flat_hash_map of btree_map. Each is given what a
// user of those containers would write: values built in place and moved in, the key
// moved into the map.

template <template <class...> class Outer, template <class...> class Inner>
struct BaselineOf {
  struct Value {
    std::string cmdAlias;
    Inner<unsigned, std::string> originalCmd;
    bool operator==(Value const&) const = default;
  };
  using Map = Outer<std::string, Value>;

  Map map;
  std::size_t heardBytes = 0;
  std::size_t heard() const { return heardBytes; }
  std::function<void(std::string const&)> observer = [this](std::string const& k) {
    heardBytes += k.size();
  };

  // Compare first, store, then notify, as aliasIs does. try_emplace leaves key and v
  // alone when the key is present.
  void aliasIs(std::string&& key, Value&& v) {
    auto [it, inserted] = map.try_emplace(std::move(key), std::move(v));
    if (!inserted) {
      if (it->second == v) return;
      it->second = std::move(v);
    }
    observer(it->first);
  }

  // Unlink, notify, hand the value back, as aliasDel does.
  Value aliasDel(std::string const& key) {
    auto it = map.find(key);
    if (it == map.end()) return Value();
    Value v = std::move(it->second);
    map.erase(it);
    observer(key);
    return v;
  }

  void insert(Texts const& t, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::string key(t.key[i]);
      Value v{key, {}};
      v.originalCmd.emplace(1, t.c1[i]);
      v.originalCmd.emplace(2, t.c2[i]);
      v.originalCmd.emplace(3, t.c3[i]);
      aliasIs(std::move(key), std::move(v));
    }
  }

  std::size_t list() const {
    std::size_t sum = 0;
    for (auto const& [k, v] : map) {
      Inner<unsigned, std::string> copy(v.originalCmd);
      for (auto const& [ek, ev] : copy) sum += ek + ev.size();
      sum += k.size();
    }
    return sum;
  }
};

template <class K, class V>
using StdUnordered = std::unordered_map<K, V>;
template <class K, class V>
using StdOrdered = std::map<K, V>;
template <class K, class V>
using AbslFlat = absl::flat_hash_map<K, V>;
template <class K, class V>
using AbslBtree = absl::btree_map<K, V>;

using Baseline = BaselineOf<StdUnordered, StdOrdered>;
using Abseil = BaselineOf<AbslFlat, AbslBtree>;

struct Bytes {
  long long usable, held;
};

template <class Side>
Bytes bytesFor(std::size_t n) {
  Texts const& t = texts(n);
  // Blocks our allocators keep from earlier runs would be reused without being counted.
  Orb::BlockCache::releaseCached();
  Orb::BlockPool::releaseCached();
  gLiveBytes = 0;
  gHeldBytes = 0;
  gCounting = true;
  Bytes bytes;
  {
    Side s;
    s.insert(t, n);
    bytes = {gLiveBytes, gHeldBytes};
  }
  gCounting = false;
  return bytes;
}

template <class Side>
void BM_Insert(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Texts const& t = texts(n);
  Bytes const bytes = bytesFor<Side>(n);
  state.counters["bytes_per_alias"] = static_cast<double>(bytes.usable) / n;
  state.counters["held_bytes_per_alias"] = static_cast<double>(bytes.held) / n;
  for (auto _ : state) {
    state.PauseTiming();
    auto* s = new Side;
    state.ResumeTiming();
    s->insert(t, n);
    state.PauseTiming();
    if (s->heard() == 0) state.SkipWithError("observer not called");
    delete s;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The listing walk: every alias in map order, with a copy of its originalCmd read through.
std::size_t list(Ours const& s) {
  std::size_t sum = 0;
  for (auto it = s.config->aliasIteratorConst(); it; ++it) {
    Cli::Config::Alias::OriginalCmdMap copy(it->fwkValue().originalCmdMap());
    for (auto e = copy.iteratorConst(); e; ++e) sum += e->fwkKey() + e->fwkValue().size();
    sum += it->fwkKey().size();
  }
  return sum;
}

template <class B>
std::size_t list(B const& s) {
  return s.list();
}

template <class Side>
void BM_List(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Side s;
  s.insert(texts(n), n);
  for (auto _ : state) benchmark::DoNotOptimize(list(s));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

std::vector<std::size_t> lookupOrder(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

// Lookup of a present key in the map (the member, no copy).
void BM_Lookup_Ours(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Ours s;
  s.insert(texts(n), n);
  std::vector<Orb::String8> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  std::size_t i = 0;
  for (auto _ : state) {
    Cli::Config::OrbAlias const* m = s.config->aliasMap()[keys[i]];
    benchmark::DoNotOptimize(m->fwkValue().cmdAlias().size());
    if (++i == n) i = 0;
  }
}

template <class B>
void BM_Lookup(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  B s;
  s.insert(texts(n), n);
  std::vector<std::string> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = s.map.find(keys[i]);
    benchmark::DoNotOptimize(it->second.cmdAlias.size());
    if (++i == n) i = 0;
  }
}

// Calls of the global allocator per iteration, from a count taken when timing began.
void allocsPerIteration(benchmark::State& state, long long callsBefore) {
  state.counters["global_allocs_per_copy"] =
      static_cast<double>(gNewCalls - callsBefore) / static_cast<double>(state.iterations());
}

// Lookup through the entity, which returns a copy of the value (alias(key)). The copy
// builds a node for each originalCmd entry; global_allocs_per_copy says how many calls
// of the global allocator that costs.
void BM_LookupCopy_Ours(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Ours s;
  s.insert(texts(n), n);
  std::vector<Orb::String8> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  std::size_t i = 0;
  long long const calls = gNewCalls;
  for (auto _ : state) {
    Cli::Config::Alias a = s.config->alias(keys[i]);
    benchmark::DoNotOptimize(a.originalCmdMap().members());
    if (++i == n) i = 0;
  }
  allocsPerIteration(state, calls);
}

template <class B>
void BM_LookupCopy(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  B s;
  s.insert(texts(n), n);
  std::vector<std::string> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  std::size_t i = 0;
  long long const calls = gNewCalls;
  for (auto _ : state) {
    auto it = s.map.find(keys[i]);
    typename B::Value a = it != s.map.end() ? it->second : typename B::Value();
    benchmark::DoNotOptimize(a.originalCmd.size());
    if (++i == n) i = 0;
  }
  allocsPerIteration(state, calls);
}

// Removal of every alias by key in a shuffled order, each heard by the observer and
// its value handed back (aliasDel(key)).
void BM_Remove_Ours(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  std::vector<Orb::String8> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  for (auto _ : state) {
    state.PauseTiming();
    auto* s = new Ours;
    s->insert(texts(n), n);
    state.ResumeTiming();
    for (Orb::String8 const& k : keys) {
      Cli::Config::Alias a = s->config->aliasDel(k);
      benchmark::DoNotOptimize(a.originalCmdMap().members());
    }
    state.PauseTiming();
    if (s->config->aliasMap().members() != 0) state.SkipWithError("aliases left");
    delete s;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

template <class B>
void BM_Remove(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::size_t i : lookupOrder(n)) keys.emplace_back(texts(n).key[i]);
  for (auto _ : state) {
    state.PauseTiming();
    auto* s = new B;
    s->insert(texts(n), n);
    state.ResumeTiming();
    for (std::string const& k : keys) {
      typename B::Value a = s->aliasDel(k);
      benchmark::DoNotOptimize(a.originalCmd.size());
    }
    state.PauseTiming();
    if (!s->map.empty()) state.SkipWithError("aliases left");
    delete s;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long n : {1000L, 10000L, 100000L, 1000000L}) b->Arg(n);
}

BENCHMARK(BM_Insert<Ours>)->Name("BM_Insert_Ours")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert<Baseline>)
    ->Name("BM_Insert_Baseline")
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert<Abseil>)->Name("BM_Insert_Abseil")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List<Ours>)->Name("BM_List_Ours")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List<Baseline>)->Name("BM_List_Baseline")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List<Abseil>)->Name("BM_List_Abseil")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_Ours)->Apply(sizes);
BENCHMARK(BM_Lookup<Baseline>)->Name("BM_Lookup_Baseline")->Apply(sizes);
BENCHMARK(BM_Lookup<Abseil>)->Name("BM_Lookup_Abseil")->Apply(sizes);
BENCHMARK(BM_LookupCopy_Ours)->Apply(sizes);
BENCHMARK(BM_LookupCopy<Baseline>)->Name("BM_LookupCopy_Baseline")->Apply(sizes);
BENCHMARK(BM_LookupCopy<Abseil>)->Name("BM_LookupCopy_Abseil")->Apply(sizes);
BENCHMARK(BM_Remove_Ours)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remove<Baseline>)
    ->Name("BM_Remove_Baseline")
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remove<Abseil>)->Name("BM_Remove_Abseil")->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
