// Control-c: a real SIGINT while a printer with the handler is installed stops content calls
// with cliprint::sigintException, structure calls go on writing, a new handler-installing
// printer clears the state, and destroying printers restores the earlier action.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "print/CliPrint"
#include "print/cliprint.h"
#include "tests/print/PrintTestSupport.h"

using cliprint::Attr32Info;
using cliprint::Printer;
using cliprint::sigintException;
using printtest::TempFile;

namespace {

std::atomic<int> earlierHandlerCalls{0};
void earlierHandler(int) { earlierHandlerCalls.fetch_add(1); }

// Installs earlierHandler for the test's duration and puts the default back afterwards.
class SigintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    earlierHandlerCalls = 0;
    struct sigaction a {};
    a.sa_handler = earlierHandler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGINT, &a, &outside_), 0);
  }
  void TearDown() override { sigaction(SIGINT, &outside_, nullptr); }

  static struct sigaction current() {
    struct sigaction a {};
    sigaction(SIGINT, nullptr, &a);
    return a;
  }
  static void pressControlC() {
    // Delivered to this thread before kill returns: the signal is not blocked here.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
  }
  static void expectInterrupted(const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const sigintException& e) {
      EXPECT_STREQ(e.what(), "interrupted by control-c");
    }
  }

  struct sigaction outside_ {};
};

Attr32Info intAttr(const char* name, int v) {
  Attr32Info a(name, false, cliprint::kInt32);
  a.value.i32 = v;
  a.hasValue = true;
  return a;
}

TEST_F(SigintTest, ContentCallsThrowAfterControlCAndStructureCallsStillWrite) {
  TempFile json, text;
  Attr32Info n = intAttr("n", 1);
  {
    Printer p(json.fd(), 2, true);
    struct sigaction installed = current();
    EXPECT_EQ(installed.sa_handler, &cliprintSigintHandler);
    EXPECT_EQ(installed.sa_flags & SA_RESTART, 0);  // interrupted writes must fail

    p.start();
    p.addAttributesJson(1, n.getArg());
    pressControlC();
    EXPECT_EQ(earlierHandlerCalls, 0);

    expectInterrupted([&] { p.addAttributes("%d", 1, n.getArg()); });
    expectInterrupted([&] { p.addAttributesJson(1, n.getArg()); });
    expectInterrupted([&] { p.addArgs("%d", n.getArg()); });
    expectInterrupted([&] { p.addFrills("x"); });
    p.startDict("d");
    p.endDict();
    p.end();

    // The flag is process-wide: a printer without the handler leaves it set and throws too,
    // while its frills wrapper, the C addFrills, still writes.
    Printer t(text.fd(), 1, false);
    expectInterrupted([&] { t.addAttributes("%d", 1, n.getArg()); });
    EXPECT_EQ(addFrills(&t, "frills %d\n", 1, 7), 9);
    t.startObj("o");
    t.endObj();
  }
  EXPECT_EQ(json.contents(), "{\"n\":1,\"d\":{}}\n");
  EXPECT_EQ(text.contents(), "frills 7\n\"o\":{}");

  // A new printer with the handler clears the state left by the interruption.
  TempFile again;
  {
    Printer q(again.fd(), 1, true);
    EXPECT_EQ(q.addAttributes("%d\n", 1, n.getArg()), 2);
  }
  EXPECT_EQ(again.contents(), "1\n");
  EXPECT_EQ(current().sa_handler, &earlierHandler);
  pressControlC();
  EXPECT_EQ(earlierHandlerCalls, 1);
}

TEST_F(SigintTest, DestructionInReverseOrderRestoresTheEarlierAction) {
  TempFile out;
  auto* outer = new Printer(out.fd(), 1, true);
  void* inner = initPrinter(out.fd(), 2);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(current().sa_handler, &cliprintSigintHandler);
  deinitPrinter(inner);  // puts back what it replaced: the outer printer's handler
  EXPECT_EQ(current().sa_handler, &cliprintSigintHandler);
  delete outer;
  EXPECT_EQ(current().sa_handler, &earlierHandler);
  EXPECT_EQ(current().sa_flags & SA_RESTART, SA_RESTART);

  // A printer without the handler touches no signal action.
  { Printer plain(out.fd(), 1, false); }
  EXPECT_EQ(current().sa_handler, &earlierHandler);
}

// A write blocked on a full pipe is interrupted by control-c: the content call that was
// writing throws at once instead of waiting for the reader.
TEST_F(SigintTest, AWriteInterruptedByControlCThrows) {
  signal(SIGPIPE, SIG_IGN);
  const std::string big(1 << 18, 'x');
  Attr32Info s("s", false, cliprint::kString);
  s.value.str = big.c_str();
  s.hasValue = true;
  for (uint32_t format : {1u, 2u}) {
    SCOPED_TRACE(format);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto* p = new Printer(fds[1], format, true);
    std::atomic<bool> done{false};
    pthread_t writer = pthread_self();
    std::thread presser([&] {
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGINT);
      pthread_sigmask(SIG_BLOCK, &block, nullptr);
      while (!done) {
        usleep(20000);
        if (!done) pthread_kill(writer, SIGINT);
      }
    });
    // Nobody reads: the write blocks once the pipe is full, until a signal interrupts it.
    if (format == 1) {
      expectInterrupted([&] { p->addAttributes("%s", 1, s.getArg()); });
    } else {
      expectInterrupted([&] { p->addAttributesJson(1, s.getArg()); });
    }
    done = true;
    presser.join();
    close(fds[0]);  // what is still buffered now fails with EPIPE instead of blocking
    delete p;
    close(fds[1]);
  }
  EXPECT_EQ(earlierHandlerCalls, 0);
}

}  // namespace
