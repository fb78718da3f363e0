/*
** Where assertion reports go.  The assertion-report service writes one line
** per report to the installed sink, stderr by default, and processing goes
** on.  Tests install a capturing sink to see which checks fired.
**
** Layout: the report record, the sink, the capture helper, the service
** entry for runtime code.
*/
#ifndef ZX_RUNTIME_ASSERT_SINK_H
#define ZX_RUNTIME_ASSERT_SINK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zx::rt {

struct AssertionRecord {
  std::string expression;  // the condition that did not hold
  std::string message;     // what it means
  std::string file;        // source unit that checked it
  int32_t line = 0;        // line in that unit
  std::string text;        // the one line written for the report
};

// Receives every report.  An empty sink restores the default (stderr).
using AssertionSink = std::function<void(const AssertionRecord&)>;
// Installs a sink and returns the one it replaces (empty for the default).
AssertionSink setAssertionSink(AssertionSink sink);
// Reports made since the program started, whatever the sink.
uint64_t assertionCount();

// Captures the reports made during its life, then puts back the sink that
// was installed before it.
class AssertionCapture {
 public:
  AssertionCapture();
  ~AssertionCapture();
  AssertionCapture(const AssertionCapture&) = delete;
  AssertionCapture& operator=(const AssertionCapture&) = delete;

  const std::vector<AssertionRecord>& records() const { return records_; }
  void clear() { records_.clear(); }

 private:
  std::vector<AssertionRecord> records_;  // reports seen so far
  AssertionSink previous_;                // sink to restore
};

// The assertion-report service itself, for runtime code.
void assertionReport(const char* expression, const char* message, const char* file, int32_t line);

}  // namespace zx::rt

#endif
