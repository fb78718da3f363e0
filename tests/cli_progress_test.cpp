/*
** Tests of the shell's progress display (cli/progress.cpp): the texts, and
** when a bar or a Working line is drawn, redrawn and cleared, on a
** pseudo-terminal (openpty) against a clock the test moves.  The shell's
** commands showing it on a terminal are tested in cli_prompt_test.cpp.
**
** Layout: the texts, a fixture with a terminal and a clock, the bar, the
** Working line.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "cli/progress.cpp"

namespace {

using zx::cli::progressLine;
using zx::cli::workingLine;

/* The texts. */

TEST(ProgressText, SaysHowFarHowFastAndHowLongStillInTheRoomThereIs) {
  struct Case {
    const char* what;
    uint64_t done, total;
    double seconds;
    size_t width;
    const char* line;
  } cases[] = {
      {"a bar on a wide terminal", 250, 1000, 2, 100,
       "COPY TO [#######-----------------------] 250 of 1000 records, 125/s, 6 s left"},
      {"no room for a bar: the share in figures", 250, 1000, 2, 60,
       "COPY TO  25%  250 of 1000 records, 125/s, 6 s left"},
      {"nothing done yet: no rate", 0, 1000, 0, 60, "COPY TO  0%  0 of 1000 records"},
      {"all done: no time left", 1000, 1000, 4, 60, "COPY TO  100%  1000 of 1000 records, 250/s"},
      {"minutes", 10, 10000, 1, 60, "COPY TO  0%  10 of 10000 records, 10/s, 16 min 39 s left"},
      {"cut to the terminal", 250, 1000, 2, 20, "COPY TO  25%  250 o"},
      {"one record", 0, 1, 0, 60, "COPY TO [----------] 0 of 1 record"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressLine("COPY TO", c.done, c.total, c.seconds, c.width), c.line) << c.what;

  // the bar stays put while the counts grow
  size_t at = progressLine("X", 1, 100000, 0.1, 100).find(']');
  for (uint64_t done : {10u, 999u, 54321u, 99999u}) EXPECT_EQ(progressLine("X", done, 100000, 1, 100).find(']'), at);

  EXPECT_EQ(workingLine("REINDEX: rebuilding 2 tags", 75, 80), "REINDEX: rebuilding 2 tags (1 min 15 s)");
  EXPECT_EQ(workingLine("REINDEX: rebuilding 2 tags", 3, 12), "REINDEX: re");
}

/* A terminal and a clock. */

double fakeNow = 0;
double fakeClock() { return fakeNow; }

class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_col = 100;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);  // what is written arrives as it was written
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    saved_ = zx::cli::progressScreen();
    zx::cli::progressScreen() = {slave_, 0.5, fakeClock};
    fakeNow = 100;
  }
  void TearDown() override {
    zx::cli::progressScreen() = saved_;
    close(master_);
    close(slave_);
  }
  // What was drawn since the last call.
  std::string drawn() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  static size_t drawings(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) ++n;
    return n;
  }
  int master_ = -1, slave_ = -1;
  zx::cli::ProgressScreen saved_{};
};

/* The bar. */

TEST_F(OnATerminal, ABarShowsAfterHalfASecondAtMostTenTimesASecondAndGoesAtTheEnd) {
  {
    zx::cli::Progress bar("INDEX ON TAG NAME", 4000);
    for (int i = 1; i <= 40; ++i) {  // a step every 10 ms
      fakeNow += 0.01;
      bar.step();
    }
    EXPECT_EQ(drawn(), "") << "nothing within half a second";
    for (int i = 41; i <= 4000; ++i) {  // a step every ms for about 4 s
      fakeNow += 0.001;
      bar.step();
    }
    std::string shown = drawn();
    EXPECT_GE(drawings(shown), 35u);
    EXPECT_LE(drawings(shown), 40u) << "at most ten a second";
    EXPECT_EQ(shown.rfind("\rINDEX ON TAG NAME [", 0), 0u) << shown;
    EXPECT_NE(shown.find(" of 4000 records, "), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 3), "\x1b[K") << "each drawing erases what was right of it";
  }
  EXPECT_EQ(drawn(), "\r\x1b[K") << "cleared when the work ends";

  {
    zx::cli::Progress quick("COPY TO", 10);
    for (int i = 0; i < 10; ++i) {
      fakeNow += 0.04;
      quick.step();
    }
  }
  EXPECT_EQ(drawn(), "") << "work done within half a second shows nothing, and clears nothing";
}

TEST_F(OnATerminal, NothingShowsOffATerminalOrWithProgressOff) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  for (zx::cli::ProgressScreen screen : {zx::cli::ProgressScreen{p[1], 0, fakeClock},
                                         zx::cli::ProgressScreen{slave_, -1, fakeClock}}) {
    zx::cli::progressScreen() = screen;
    {
      zx::cli::Progress bar("COPY TO", 100);
      zx::cli::Working working("PACK: 100 records");
      for (int i = 0; i < 100; ++i) {
        fakeNow += 0.1;
        bar.step();
      }
    }
    char buf[64];
    EXPECT_LE(read(p[0], buf, sizeof buf), 0);
    EXPECT_EQ(drawn(), "");
  }
  close(p[0]);
  close(p[1]);
}

/* The Working line. */

TEST_F(OnATerminal, AWorkingLineShowsWhileTheWorkRunsAndGoesAtTheEnd) {
  zx::cli::progressScreen().delay = 0;
  {
    zx::cli::Working working("REINDEX: rebuilding 2 tags over 5000 records");
    EXPECT_EQ(drawn(), "\rREINDEX: rebuilding 2 tags over 5000 records (0 s)\x1b[K");
  }
  EXPECT_EQ(drawn(), "\r\x1b[K");
  zx::cli::progressScreen().delay = 60;
  { zx::cli::Working working("REINDEX: rebuilding 2 tags over 5000 records"); }
  EXPECT_EQ(drawn(), "") << "work that ends before the delay shows nothing";
}

}  // namespace
