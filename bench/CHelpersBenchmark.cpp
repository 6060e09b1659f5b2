// The bulk alias operations of Cli::CHelpers at 1e5 and 1e6 aliases, each beside the same
// work on std::unordered_map of std::map (the alias-map benchmark's baseline): the texts
// made with snprintf, compare-first insertion with a std::function observer, and a
// listing of the same lines from the std containers to the same std::cout. Both sides
// time themselves the same way (timeit_start, timeit_print). Standard output and error go
// to /dev/null while a benchmark runs. Compare the ratios, not the times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>

#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/types/Types.h"
#include "cli/values/Alias.h"
#include "helpers/Timing.h"

namespace {

// Standard output and error on /dev/null for the life of the object.
class Silenced {
 public:
  Silenced() {
    flush();
    int null = open("/dev/null", O_WRONLY);
    out_ = dup(1);
    err_ = dup(2);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Silenced() {
    flush();
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  static void flush() {
    std::cout.flush();
    std::fflush(stdout);
  }
  int out_, err_;
};

// ---- ours ----

class Observer : public Cli::Config::Notifiee {
 public:
  void onAlias(Orb::String8 key) override { heard += key.size(); }
  std::size_t heard = 0;
};

struct Ours {
  Orb::Ptr<Cli::Config> config = Cli::configFactory("bench");
  Orb::Ptr<Observer> observer = Orb::make<Observer>();
  Ours() {
    observer->isRegisteredNotifieeIs(true);
    observer->notifierIs(config);
  }
  ~Ours() { observer->notifierIs(nullptr); }
  std::size_t heard() const { return observer->heard; }
  std::size_t members() const { return config->aliasMap().members(); }

  // createAliases makes count - 1 aliases.
  void create(std::size_t n) { Cli::CHelpers::createAliases(config, static_cast<unsigned>(n + 1)); }
  void show() const { Cli::CHelpers::showAliases(config); }
};

// ---- baseline ----

struct BaseAlias {
  std::string cmdAlias;
  std::map<unsigned, std::string> originalCmd;
  bool operator==(BaseAlias const&) const = default;
};

std::string formatted(char const* fmt, unsigned i) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, i);
  return std::string(buf, static_cast<std::size_t>(n));
}

struct Baseline {
  std::unordered_map<std::string, BaseAlias> map;
  std::size_t heardBytes = 0;
  std::function<void(std::string const&)> observer = [this](std::string const& k) {
    heardBytes += k.size();
  };
  std::size_t heard() const { return heardBytes; }
  std::size_t members() const { return map.size(); }

  // Compare first, store, then notify, as aliasIs does. Key and value are moved in, as
  // a user of these containers would; try_emplace leaves them alone when the key is
  // present.
  void aliasIs(std::string&& key, BaseAlias&& v) {
    auto [it, inserted] = map.try_emplace(std::move(key), std::move(v));
    if (!inserted) {
      if (it->second == v) return;
      it->second = std::move(v);
    }
    observer(it->first);
  }

  void create(std::size_t n) {
    timeit_start();
    for (unsigned i = 1; i <= n; ++i) {
      std::string key = formatted("alias%u", i);
      BaseAlias v{key, {}};
      v.originalCmd[1] = formatted("cmd1-%u", i);
      v.originalCmd[2] = formatted("cmd2-%u", i);
      v.originalCmd[3] = formatted("cmd3-%u", i);
      aliasIs(std::move(key), std::move(v));
    }
    timeit_print();
  }

  void show() const {
    timeit_start();
    std::ostream& out = std::cout;
    out << "count " << map.size() << '\n';
    for (auto const& [k, v] : map) {
      out << "key " << k << '\n';
      std::map<unsigned, std::string> const copy(v.originalCmd);
      for (auto const& [ek, ev] : copy) out << "  key " << ek << "  val " << ev << '\n';
    }
    timeit_print();
  }
};

template <class Side>
void BM_CreateAliases(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Silenced silenced;
  // One untimed round first, so that every side starts on a heap that has already grown
  // to this size rather than the first one paying for the pages.
  {
    Side warm;
    warm.create(n);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto* s = new Side;
    state.ResumeTiming();
    s->create(n);
    state.PauseTiming();
    if (s->members() != n || s->heard() == 0) state.SkipWithError("aliases not made or not heard");
    delete s;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

template <class Side>
void BM_ShowAliases(benchmark::State& state) {
  std::size_t const n = static_cast<std::size_t>(state.range(0));
  Silenced silenced;
  Side s;
  s.create(n);
  s.show();  // untimed: the first walk also faults the pages of the output buffers in
  for (auto _ : state) {
    s.show();
    std::cout.flush();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// At least two rounds even of the large size: one round is too noisy to compare.
void sizes(benchmark::internal::Benchmark* b) {
  for (long n : {100000L, 1000000L}) b->Arg(n);
  b->MinTime(2.0);
}

BENCHMARK(BM_CreateAliases<Ours>)
    ->Name("BM_CreateAliases_Ours")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAliases<Baseline>)
    ->Name("BM_CreateAliases_Baseline")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowAliases<Ours>)
    ->Name("BM_ShowAliases_Ours")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowAliases<Baseline>)
    ->Name("BM_ShowAliases_Baseline")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
