// Tests of the memory services: allocation limits and zero fill, block
// validity, refused frees, and that a forgotten block is still found by
// the leak checker although the service tracks it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/assert_sink.h"
#include "runtime/io_memory.h"
#include "tests/support/io_support.h"

namespace {

using zx::test::ioHost;

TEST(RuntimeMemory, AllocateSizes) {
  struct Case {
    size_t size;  // requested
    bool given;   // a block is expected
  } cases[] = {{0, false}, {1, true}, {100, true}, {65536, true},
               {SIZE_MAX, false}, {SIZE_MAX / 2, false}, {size_t{1} << 41, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    size_t before = zx::rt::liveBlockCount();
    auto* mem = static_cast<uint8_t*>(ioHost().allocate(c.size));
    ASSERT_EQ(mem != nullptr, c.given);
    if (mem == nullptr) {
      EXPECT_EQ(zx::rt::liveBlockCount(), before);
      continue;
    }
    EXPECT_EQ(zx::rt::liveBlockCount(), before + 1);
    std::vector<uint8_t> zeros(c.size, 0);
    EXPECT_EQ(std::memcmp(mem, zeros.data(), c.size), 0);
    EXPECT_EQ(ioHost().blockIsValid(mem, c.size), 1);
    EXPECT_EQ(ioHost().blockIsValid(mem, 0), 1);
    EXPECT_EQ(ioHost().blockIsValid(mem, c.size + 1), 0);
    EXPECT_EQ(ioHost().blockIsValid(mem + 1, 0), 0);  // inside a block is not a block
    ioHost().free(mem);
    EXPECT_EQ(ioHost().blockIsValid(mem, 0), 0);
    EXPECT_EQ(zx::rt::liveBlockCount(), before);
  }
}

TEST(RuntimeMemory, AllocationFailureGivesNull) {
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().calloc = [](size_t, size_t) -> void* { return nullptr; };
  size_t before = zx::rt::liveBlockCount();
  EXPECT_EQ(ioHost().allocate(16), nullptr);
  EXPECT_EQ(zx::rt::liveBlockCount(), before);
}

TEST(RuntimeMemory, FreeRefusesWhatItDidNotHandOut) {
  int local = 0;
  void* mem = ioHost().allocate(32);
  ASSERT_NE(mem, nullptr);
  size_t refused = zx::rt::badFreeCount();
  size_t live = zx::rt::liveBlockCount();

  ioHost().free(nullptr);  // ignored, not reported
  EXPECT_EQ(zx::rt::badFreeCount(), refused);

  testing::internal::CaptureStderr();
  ioHost().free(&local);                        // never allocated
  ioHost().free(static_cast<char*>(mem) + 8);   // inside a block
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(zx::rt::badFreeCount(), refused + 2);
  EXPECT_EQ(zx::rt::liveBlockCount(), live);
  EXPECT_EQ(ioHost().blockIsValid(mem, 32), 1);

  ioHost().free(mem);
  ioHost().free(mem);  // the second free is refused, not a double free
  EXPECT_EQ(zx::rt::badFreeCount(), refused + 3);
  EXPECT_EQ(zx::rt::liveBlockCount(), live - 1);
  EXPECT_NE(report.find("does not hold"), std::string::npos) << report;
}

TEST(RuntimeMemory, ZeroFill) {
  auto* mem = static_cast<uint8_t*>(ioHost().allocate(10));
  ASSERT_NE(mem, nullptr);
  std::memset(mem, 0xAB, 10);
  ioHost().zeroFill(mem + 2, 5);
  const uint8_t expect[10] = {0xAB, 0xAB, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB};
  EXPECT_EQ(std::memcmp(mem, expect, 10), 0);
  ioHost().zeroFill(nullptr, 5);  // ignored
  ioHost().zeroFill(mem, 0);
  // Too long a length stops at the end of the block (the sanitizer would
  // report a write past it).
  testing::internal::CaptureStderr();
  ioHost().zeroFill(mem + 8, 1000);
  ioHost().zeroFill(mem, SIZE_MAX);
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mem[i], 0);
  ioHost().free(mem);

  // Memory the service did not hand out is the caller's, but a negative
  // length fits no buffer: it is reported and nothing is written.
  uint8_t own[8];
  std::memset(own, 0xCD, sizeof own);
  testing::internal::CaptureStderr();
  ioHost().zeroFill(own, static_cast<size_t>(-1));
  ioHost().zeroFill(own + 2, static_cast<size_t>(-8));
  std::string reported = testing::internal::GetCapturedStderr();
  for (uint8_t b : own) EXPECT_EQ(b, 0xCD);
  EXPECT_NE(reported.find("zero-fill"), std::string::npos) << reported;
}

// A report is made with no lock of the memory service held, so a sink may
// itself allocate and free (a sink that keeps its records in the runtime's
// memory would otherwise wait for itself forever).
TEST(RuntimeMemory, ReportsMayUseTheMemoryService) {
  static int reports;
  reports = 0;
  zx::rt::AssertionSink previous = zx::rt::setAssertionSink([](const zx::rt::AssertionRecord&) {
    void* note = ioHost().allocate(32);
    EXPECT_EQ(ioHost().blockIsValid(note, 32), 1);
    ioHost().free(note);
    ++reports;
  });
  auto* mem = static_cast<uint8_t*>(ioHost().allocate(4));
  ASSERT_NE(mem, nullptr);
  ioHost().zeroFill(mem, 100);  // past the block's end
  uint8_t own[4];
  ioHost().zeroFill(own, static_cast<size_t>(-1));
  ioHost().free(mem);
  ioHost().free(mem);  // a refused free
  zx::rt::setAssertionSink(std::move(previous));
  EXPECT_EQ(reports, 3);
}

#if defined(__SANITIZE_ADDRESS__)
void* gKept = nullptr;  // keeps a block reachable in the control case

__attribute__((noinline)) void allocateAndForget() {
  void* volatile mem = ioHost().allocate(48);
  (void)mem;
}

// The leak checker must see a block nobody holds, although the memory
// service's own table tracks it.
TEST(RuntimeMemoryDeathTest, ForgottenBlockIsReportedAsLeak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        allocateAndForget();
        std::exit(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "LeakSanitizer: detected memory leaks");
  EXPECT_EXIT(
      {
        gKept = ioHost().allocate(48);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
