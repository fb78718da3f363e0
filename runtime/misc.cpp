/*
** Assertion reports and the method-table overlay.
**
** An assertion report is one line naming the expression, the message and
** the source position; it goes to the installed sink (stderr by default)
** and the caller carries on, so a failed consistency check never stops a
** program that could still finish its work.
**
** Layout: 1. the sink, 2. the assertion-report service, 3. the capture
** helper, 4. overlay-methods, 5. installation.
*/
#include <cstdio>
#include <mutex>
#include <utility>

#include "host/methods.h"
#include "runtime/assert_sink.h"
#include "runtime/install.h"

namespace zx::rt {
namespace {

/* 1. The sink. */

struct SinkState {
  std::recursive_mutex mutex;  // guards sink and count; held while the sink runs, so a
                               // capture sees reports from several threads one at a time
  AssertionSink sink;          // empty: stderr
  uint64_t count = 0;          // reports made
};

SinkState& sinkState() {
  static SinkState* state = new SinkState;  // reports may come while statics are destroyed
  return *state;
}

const char* orEmpty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

/* 2. The assertion-report service. */

void assertionReport(const char* expression, const char* message, const char* file, int32_t line) {
  AssertionRecord r;
  r.expression = orEmpty(expression);
  r.message = orEmpty(message);
  r.file = orEmpty(file);
  r.line = line;
  r.text = "assertion failed: " + r.expression + ": " + r.message + " (" + r.file + ":" +
           std::to_string(line) + ")";
  SinkState& s = sinkState();
  std::lock_guard<std::recursive_mutex> guard(s.mutex);
  s.count++;
  if (s.sink) {
    AssertionSink sink = s.sink;  // a copy: the sink may replace itself
    sink(r);
  } else {
    std::fprintf(stderr, "%s\n", r.text.c_str());
    std::fflush(stderr);
  }
}

AssertionSink setAssertionSink(AssertionSink sink) {
  SinkState& s = sinkState();
  std::lock_guard<std::recursive_mutex> guard(s.mutex);
  return std::exchange(s.sink, std::move(sink));
}

uint64_t assertionCount() {
  SinkState& s = sinkState();
  std::lock_guard<std::recursive_mutex> guard(s.mutex);
  return s.count;
}

/* 3. The capture helper. */

AssertionCapture::AssertionCapture() {
  previous_ = setAssertionSink([this](const AssertionRecord& r) { records_.push_back(r); });
}

AssertionCapture::~AssertionCapture() { setAssertionSink(std::move(previous_)); }

namespace {

/* 4. overlay-methods.  Reading both entries before writing lets table be
** the same array as base or overlay.  Every method table has
** RDD_METHOD_COUNT slots, so a larger count stops there. */

void hostOverlayMethods(RddMethod* table, const RddMethod* base, const RddMethod* overlay,
                        uint32_t count) {
  if (table == nullptr || base == nullptr || overlay == nullptr) return;
  if (count > RDD_METHOD_COUNT) count = RDD_METHOD_COUNT;
  for (uint32_t i = 0; i < count; ++i) {
    RddMethod chosen = overlay[i] != nullptr ? overlay[i] : base[i];
    table[i] = chosen;
  }
}

}  // namespace

/* 5. Installation. */

void installMisc(HostServices* s) {
  s->assertionReport = assertionReport;
  s->overlayMethods = hostOverlayMethods;
}

}  // namespace zx::rt
