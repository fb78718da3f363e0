// Host services for tests of the driver frame: the runtime's table with
// memory, method overlay, assertion reports and the open-file service
// replaced by versions a test can watch and make fail.  Installed for the
// driver (zxHostOverride) while a FakeHost lives.
#ifndef ZX_TESTS_SUPPORT_FRAME_FAKE_HOST_H
#define ZX_TESTS_SUPPORT_FRAME_FAKE_HOST_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace frame {

struct AssertionReport {
  std::string expression;  // as the driver passed it
  std::string message;
  std::string file;
  int32_t line;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  HostServices services;                 // what the driver sees
  std::set<void*> live;                  // blocks allocated and not yet freed
  uint32_t failAllocations = 0;          // that many next allocations return NULL
  std::vector<void*> badFrees;           // frees of blocks this host never gave out
  std::vector<AssertionReport> asserts;  // assertion reports, in order
  uint32_t openSystemCode = 2;           // what a failing open writes as system code
  std::string openTried = "/data/people.mdx";  // what a failing open writes as tried name
};

}  // namespace frame

#endif
