// `make demo` as a user runs it: the writer and reader processes, in text and in JSON,
// must end by reporting that both sides hold the same state.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Output {
  std::string out;
  int status = -1;
};

Output run(std::string const& command) {
  Output r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, k);
  r.status = pclose(p);
  return r;
}

TEST(StreamDemoTest, TextRunReportsBothSidesEqual) {
  Output const r = run(std::string("CLIPRINT_FORMAT=text ") + CLI_DEMO_BINARY + " 2>&1");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  EXPECT_NE(r.out.find("reader: mounted a copy of each entity"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cli.alias[old] = (removed)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cli.comment[banner] = 100000 bytes"), std::string::npos) << r.out;
  std::string const last = "writer: the reader's state equals the writer's\n";
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
}

// Every line is one JSON document (checked by Python's parser); the reader's final view
// holds the long comment and not the removed alias, and the last document says equal.
TEST(StreamDemoTest, JsonRunIsOneDocumentPerLineAndReportsEqual) {
  Output const demo = run(std::string("CLIPRINT_FORMAT=json ") + CLI_DEMO_BINARY);
  ASSERT_TRUE(WIFEXITED(demo.status) && WEXITSTATUS(demo.status) == 0) << demo.out;
  std::string const base = "/tmp/stream-demo-test-" + std::to_string(getpid());
  std::ofstream(base + ".json") << demo.out;
  std::ofstream(base + ".py")
      << "import json, sys\n"
         "docs = [json.loads(l) for l in open(sys.argv[1])]\n"
         "view = [d['reader']['view'] for d in docs if 'view' in d.get('reader', {})][0]\n"
         "banner = [l for l in view if l['key'] == 'banner'][0]\n"
         "assert banner['value'].startswith('100000 bytes'), banner\n"
         "assert not [l for l in view if l['key'] == 'old'], view\n"
         "assert docs[-1]['equal'] is True, docs[-1]\n"
         "print('ok', len(docs))\n";
  Output const r = run("python3 " + base + ".py " + base + ".json 2>&1");
  std::remove((base + ".json").c_str());
  std::remove((base + ".py").c_str());
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out << demo.out;
  EXPECT_EQ(r.out.rfind("ok ", 0), 0u) << r.out;
}

}  // namespace
