// A stand-in for the parent DBF driver in tests of the driver frame: a
// 92-entry method table whose every entry records its call (slot, work
// area, arguments) and returns the status set for its slot.  A few slots
// act as well: AreaSize writes areaSize, DriverName writes "DBF",
// ReportError keeps a copy of the record it receives and then overwrites
// the one it was given, as a careless host might.
//
// One FakeParent is active at a time (the newest one alive); its entries
// are plain functions, so the table can be copied into work areas and
// handed to RDDINIT like the real parent's.
#ifndef ZX_TESTS_SUPPORT_FRAME_FAKE_PARENT_H
#define ZX_TESTS_SUPPORT_FRAME_FAKE_PARENT_H

#include <cstdint>
#include <vector>

#include "host/host.h"

namespace frame {

struct Call {
  uint32_t slot;              // SLOT_*
  WorkArea* lpa;              // first argument; nullptr for UnloadDriver
  std::vector<int64_t> args;  // further arguments, pointers as addresses
};

class FakeParent {
 public:
  FakeParent();
  ~FakeParent();
  FakeParent(const FakeParent&) = delete;
  FakeParent& operator=(const FakeParent&) = delete;

  // Calls recorded for slot, in order.
  std::vector<Call> callsTo(uint32_t slot) const;

  RddMethod table[RDD_METHOD_COUNT];     // the parent's filled table
  int32_t result[RDD_METHOD_COUNT] = {}; // status each slot returns
  uint32_t areaSize = sizeof(WorkArea) + 40;  // what AreaSize reports
  std::vector<Call> calls;               // every call, in order
  std::vector<ErrorInfo> reports;        // records ReportError received (copies)

  static FakeParent* active();           // the parent the entries record into
 private:
  FakeParent* previous_;                 // restored as active on destruction
};

// A work area as the host would give the driver: zero-filled memory of
// size bytes holding a WorkArea with its index and its own method table.
class FakeArea {
 public:
  FakeArea(uint32_t index, uint32_t size, const RddMethod* methods);
  WorkArea* lpa() { return reinterpret_cast<WorkArea*>(memory_.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(memory_.data()); }
  RddMethod table[RDD_METHOD_COUNT];     // this area's method table
 private:
  std::vector<uint64_t> memory_;         // 8-byte aligned backing store
};

}  // namespace frame

#endif
