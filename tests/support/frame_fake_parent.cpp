// The recording parent table of frame_fake_parent.h: one entry function per
// slot, generated from the driver's slot list so that each has its slot's
// signature.
#include "tests/support/frame_fake_parent.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "driver/parent.h"

namespace frame {
namespace {

FakeParent* gActive = nullptr;

// Pointers and integers are brought to one type, so calls with different signatures fit in one
// list. Signed values keep their sign: an int32_t of -1 stays -1.
template <typename T>
int64_t word(T value) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(value));
  else
    return static_cast<int64_t>(value);
}

// The slot is known at compile time, so each recorder contains just its own branch. args leaves
// out the work area: args[0] is the first argument after it.
template <uint32_t Slot>
int32_t behave(FakeParent& p, WorkArea*, const std::vector<int64_t>& args) {
  if constexpr (Slot == SLOT_AreaSize) {
    // The size is stored only when the slot is set to succeed.
    if (p.result[Slot] == 0 && args[0] != 0) *reinterpret_cast<uint32_t*>(args[0]) = p.areaSize;
  } else if constexpr (Slot == SLOT_DriverName) {
    // Four bytes take the terminator along.
    if (args[0] != 0) std::memcpy(reinterpret_cast<char*>(args[0]), "DBF", 4);
  } else if constexpr (Slot == SLOT_ReportError) {
    auto* error = reinterpret_cast<ErrorInfo*>(args[0]);
    if (error != nullptr) {
      p.reports.push_back(*error);
      // The report is copied first, then the caller's record is filled with a pattern, so a driver
      // that goes on using its contents gets visibly wrong values.
      std::memset(error, 0x5A, sizeof *error);
    }
  }
  return p.result[Slot];
}

template <uint32_t Slot, typename F>
struct Recorder;

// Takes the slot's function type apart, so that call() has exactly the signature the driver calls
// through.
template <uint32_t Slot, typename... A>
struct Recorder<Slot, int32_t (*)(WorkArea*, A...)> {
  static int32_t call(WorkArea* lpa, A... a) {
    FakeParent* p = FakeParent::active();
    if (p == nullptr) return -99;
    std::vector<int64_t> args{word(a)...};
    // Recorded before the result is chosen, so calls that are told to fail are listed too.
    p->calls.push_back({Slot, lpa, args});
    return behave<Slot>(*p, lpa, args);
  }
};

// This entry takes no work area and so does not match Recorder; its call is listed with a null
// area.
int32_t unloadRecorder(uint32_t* flag) {
  FakeParent* p = FakeParent::active();
  if (p == nullptr) return -99;
  p->calls.push_back({SLOT_UnloadDriver, nullptr, {word(flag)}});
  if (flag != nullptr) *flag = 1;
  return p->result[SLOT_UnloadDriver];
}

#define FRAME_RECORDER(Method, Type, Params, Args) \
  RDD_ENTRY((Recorder<SLOT_##Method, Type>::call)),
// An entry's place in this table is its slot number, so the slot list must keep the order of the
// SLOT_ constants, with the unload entry last.
const RddMethod kRecorders[RDD_METHOD_COUNT] = {ZX_PARENT_SLOTS(FRAME_RECORDER)
                                                    RDD_ENTRY(unloadRecorder)};
#undef FRAME_RECORDER

}  // namespace

// Parents can nest: the newest one receives the calls, and its destructor puts the former one
// back. They must therefore end in the reverse order of their creation.
FakeParent::FakeParent() : previous_(gActive) {
  std::memcpy(table, kRecorders, sizeof table);
  gActive = this;
}

FakeParent::~FakeParent() { gActive = previous_; }

FakeParent* FakeParent::active() { return gActive; }

std::vector<Call> FakeParent::callsTo(uint32_t slot) const {
  std::vector<Call> found;
  for (const Call& c : calls)
    if (c.slot == slot) found.push_back(c);
  return found;
}

// At least a whole WorkArea is reserved, however small the size asked for. The byte count is
// rounded up to units of eight: if it were 1001, (1001 + 7) / 8 would give 126 units, or 1008
// bytes.
FakeArea::FakeArea(uint32_t index, uint32_t size, const RddMethod* methods)
    : memory_((std::max<size_t>(size, sizeof(WorkArea)) + 7) / 8, 0) {
  // The area gets its own copy of the methods, so changing a slot in it leaves the source table
  // alone.
  std::memcpy(table, methods, sizeof table);
  lpa()->areaIndex = index;
  lpa()->methods = table;
}

}  // namespace frame
