// The printer writing a list of entries of three attributes (string, int, string) to
// /dev/null: text mode against a plain fprintf loop with the same format, JSON mode against
// RapidJSON's Writer producing the same document. Compare the ratios, not the times.
#include <fcntl.h>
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

const std::vector<Row>& rows(size_t n) {
  static std::vector<Row> all = [] {
    std::vector<Row> r;
    r.reserve(200000);
    for (int i = 0; i < 200000; ++i) {
      r.push_back({"interface-" + std::to_string(i), i * 37 - 100000,
                   "site " + std::to_string(i % 977) + " rack " + std::to_string(i % 13)});
    }
    return r;
  }();
  static std::vector<Row> prefix;
  prefix.assign(all.begin(), all.begin() + static_cast<long>(n));
  return prefix;
}

// A stream to /dev/null like the one a printer opens: a duplicated descriptor, fdopen'ed.
FILE* devNull() {
  int fd = open("/dev/null", O_WRONLY);
  FILE* fp = fdopen(fd, "w");
  if (!fp) std::abort();
  return fp;
}

int devNullFd() {
  static int fd = open("/dev/null", O_WRONLY);
  return fd;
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

void BM_TextPrinter(benchmark::State& state) {
  const auto& rs = rows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    cliprint::Printer p(devNullFd(), 1, false);
    printList(p, rs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TextFprintf(benchmark::State& state) {
  const auto& rs = rows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    FILE* fp = devNull();
    for (const Row& r : rs) std::fprintf(fp, kFormat, r.name.c_str(), r.count, r.site.c_str());
    std::fclose(fp);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_JsonPrinter(benchmark::State& state) {
  const auto& rs = rows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    cliprint::Printer p(devNullFd(), 2, false);
    printList(p, rs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TextPrinter)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFprintf)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPrinter)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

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
  const auto& rs = rows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    FILE* fp = devNull();
    // The same chunk size as a stdio stream to /dev/null.
    char buffer[BUFSIZ];
    rapidjson::FileWriteStream os(fp, buffer, sizeof buffer);
    rapidjson::Writer<rapidjson::FileWriteStream> w(os);
    writeRapidJson(w, rs);
    os.Put('\n');
    os.Flush();
    std::fclose(fp);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_JsonRapidJson)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Both sides must write the same bytes, or the comparison means nothing.
bool sameDocument() {
  const auto& rs = rows(2000);
  FILE* tmp = std::tmpfile();
  {
    cliprint::Printer p(fileno(tmp), 2, false);
    printList(p, rs);
  }
  std::string ours;
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) ours += static_cast<char>(c);
  std::fclose(tmp);
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  writeRapidJson(w, rs);
  return ours == std::string(sb.GetString()) + "\n";
}

#else

bool sameDocument() { return true; }

#endif

}  // namespace

int main(int argc, char** argv) {
  if (!sameDocument()) {
    std::fprintf(stderr, "the printer and the baseline write different documents\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
