// The printer writing a list of entries of three attributes (string, int, string) to
// /dev/null: text mode against a plain fprintf loop with the same format, JSON mode against
// RapidJSON's Writer producing the same document. Two workloads: short texts (a few bytes,
// "e17", "s4") and longer ones ("interface-17", "site 17 rack 4"). Every writer gets a
// 64 KiB buffer: the printer's and fprintf's streams by setvbuf, RapidJSON its own buffer
// of that size over an unbuffered stream of the same kind. Before anything runs, each
// baseline must have written the printer's bytes. Reported per entry and as bytes of
// output per second. Compare the ratios, not the times.
//
// Text mode is vfprintf on the same stream as fprintf's. While the process has one thread
// the printer leaves the stream's lock out of the call, which a plain fprintf takes; so a
// second baseline is fprintf on a stream whose locking its owner took over: against it the
// ratio is 1 plus what the printer's calls cost around vfprintf (setValue and getArg, the
// mode and stream checks of the structure and content calls, the content call itself).
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "print/CliPrint"

#ifdef CLI_HAVE_RAPIDJSON
#include <rapidjson/filewritestream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

constexpr const char* kFormat = "%s: count %d, site %s\n";

struct Row {
  std::string name;
  int count;
  std::string site;
};

constexpr int kMaxRows = 200000;

template <class... A>
std::string text(const char* fmt, A... a) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, a...);
  return std::string(buf, static_cast<size_t>(n));
}
enum Workload : int { kShort = 0, kLong = 1 };

const std::vector<Row>& allRows(int workload) {
  static std::vector<Row> all[2] = {
      [] {
        std::vector<Row> r;
        r.reserve(kMaxRows);
        for (int i = 0; i < kMaxRows; ++i)
          r.push_back({text("e%d", i), i * 37 - 100000, text("s%d", i % 977)});
        return r;
      }(),
      [] {
        std::vector<Row> r;
        r.reserve(kMaxRows);
        for (int i = 0; i < kMaxRows; ++i)
          r.push_back(
              {text("interface-%d", i), i * 37 - 100000, text("site %d rack %d", i % 977, i % 13)});
        return r;
      }()};
  return all[workload];
}

// The first n rows of a workload.
std::vector<Row> rows(int workload, size_t n) {
  const auto& all = allRows(workload);
  return std::vector<Row>(all.begin(), all.begin() + static_cast<long>(n));
}

constexpr size_t kBufferSize = 64 * 1024;

int devNullFd() {
  static int fd = open("/dev/null", O_WRONLY);
  return fd;
}

// A stream to /dev/null made as a printer makes its own: a duplicate of the same
// descriptor, fdopen'ed (opening /dev/null anew looks the path up on every run, which the
// printer does not).
FILE* devNull() {
  FILE* fp = fdopen(dup(devNullFd()), "w");
  if (!fp) std::abort();
  return fp;
}

// The same buffer size for every writer; set before the stream's first write. The buffer is
// given: glibc ignores the size when setvbuf allocates, and takes the descriptor's block size
// (4 KiB for /dev/null). One stream at a time uses it.
void bufferIs(FILE* fp) {
  static char buffer[kBufferSize];
  if (setvbuf(fp, buffer, _IOFBF, kBufferSize) != 0) std::abort();
}

// The calls a command makes for the list, in either mode.
void printList(cliprint::Printer& p, const std::vector<Row>& rs) {
  cliprint::StringAttrInfo name("name");
  cliprint::IntAttrInfo count("count");
  cliprint::StringAttrInfo site("site");
  p.start();
  p.startList("entries");
  for (const Row& r : rs) {
    name.setValue(r.name.c_str());
    count.setValue(r.count);
    site.setValue(r.site.c_str());
    p.startListEntry();
    p.addAttributes(kFormat, 3, name.getArg(), count.getArg(), site.getArg());
    p.endListEntry();
  }
  p.endList();
  p.end();
}

// The bytes one run writes, for the bytes-per-second figure.
size_t documentBytes(int workload, size_t n, uint32_t format);

void report(benchmark::State& state, size_t bytes) {
  const auto n = static_cast<double>(state.range(1));
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["per_entry"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TextPrinter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto rs = rows(w, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    cliprint::Printer p(devNullFd(), 1, false);
    bufferIs(p.fp);
    printList(p, rs);
  }
  report(state, documentBytes(w, rs.size(), 1));
}

// The baseline's loop: what a command without the printer would write.
void fprintfList(FILE* fp, const std::vector<Row>& rs) {
  for (const Row& r : rs) std::fprintf(fp, kFormat, r.name.c_str(), r.count, r.site.c_str());
}

void BM_TextFprintf(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto rs = rows(w, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    FILE* fp = devNull();
    bufferIs(fp);
    fprintfList(fp, rs);
    std::fclose(fp);
  }
  report(state, documentBytes(w, rs.size(), 1));
}

// fprintf without the stream's lock: the least a command printing alone could pay.
void BM_TextFprintfUnlocked(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto rs = rows(w, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    FILE* fp = devNull();
    bufferIs(fp);
    __fsetlocking(fp, FSETLOCKING_BYCALLER);
    fprintfList(fp, rs);
    std::fclose(fp);
  }
  report(state, documentBytes(w, rs.size(), 1));
}

void BM_JsonPrinter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto rs = rows(w, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    cliprint::Printer p(devNullFd(), 2, false);
    bufferIs(p.fp);
    printList(p, rs);
  }
  report(state, documentBytes(w, rs.size(), 2));
}

// What write(FILE*) leaves in a temporary file.
template <class Write>
std::string written(Write&& write) {
  FILE* tmp = std::tmpfile();
  write(tmp);
  std::fflush(tmp);
  std::string out;
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) out += static_cast<char>(c);
  std::fclose(tmp);
  return out;
}

// What the printer writes for rs in a format.
std::string printed(const std::vector<Row>& rs, uint32_t format) {
  return written([&](FILE* tmp) {
    cliprint::Printer p(fileno(tmp), format, false);
    printList(p, rs);
  });
}

// The text comparison, too, is only fair if both sides write the same bytes.
bool sameText() {
  for (int workload : {kShort, kLong}) {
    const auto rs = rows(workload, 2000);
    if (printed(rs, 1) != written([&](FILE* tmp) { fprintfList(tmp, rs); })) return false;
  }
  return true;
}

// Workload (0 short texts, 1 long texts) by number of entries.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"long", "entries"});
  for (int w : {kShort, kLong})
    for (int n : {2000, kMaxRows}) b->Args({w, n});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TextPrinter)->Apply(sizes);
BENCHMARK(BM_TextFprintf)->Apply(sizes);
BENCHMARK(BM_TextFprintfUnlocked)->Apply(sizes);
BENCHMARK(BM_JsonPrinter)->Apply(sizes);

#ifdef CLI_HAVE_RAPIDJSON

template <typename Stream>
void writeRapidJson(rapidjson::Writer<Stream>& w, const std::vector<Row>& rs) {
  w.StartObject();
  w.Key("entries");
  w.StartArray();
  for (const Row& r : rs) {
    w.StartObject();
    w.Key("name");
    w.String(r.name.c_str(), static_cast<rapidjson::SizeType>(r.name.size()));
    w.Key("count");
    w.Int(r.count);
    w.Key("site");
    w.String(r.site.c_str(), static_cast<rapidjson::SizeType>(r.site.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void BM_JsonRapidJson(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto rs = rows(w, static_cast<size_t>(state.range(1)));
  static char buffer[kBufferSize];
  for (auto _ : state) {
    FILE* fp = devNull();
    // RapidJSON's own buffer is its 64 KiB; an unbuffered stream hands each whole buffer to
    // write() without copying it into a second one.
    if (setvbuf(fp, nullptr, _IONBF, 0) != 0) std::abort();
    rapidjson::FileWriteStream os(fp, buffer, sizeof buffer);
    rapidjson::Writer<rapidjson::FileWriteStream> w(os);
    writeRapidJson(w, rs);
    os.Put('\n');
    os.Flush();
    std::fclose(fp);
  }
  report(state, documentBytes(w, rs.size(), 2));
}

BENCHMARK(BM_JsonRapidJson)->Apply(sizes);

// Both sides must write the same bytes, or the comparison means nothing.
bool sameDocument() {
  for (int workload : {kShort, kLong}) {
    const auto rs = rows(workload, 2000);
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    writeRapidJson(w, rs);
    if (printed(rs, 2) != std::string(sb.GetString()) + "\n") return false;
  }
  return true;
}

#else

bool sameDocument() { return true; }

#endif

size_t documentBytes(int workload, size_t n, uint32_t format) {
  return printed(rows(workload, n), format).size();
}

}  // namespace

int main(int argc, char** argv) {
  if (!sameText() || !sameDocument()) {
    std::fprintf(stderr, "the printer and the baseline write different documents\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
