/*
** The driver's method table: 92 slots, 42 of them naming the driver's
** methods (driver/methods.h), the rest empty so that the overlay leaves the
** parent's entries there.  Each entry is checked at compile time against
** its slot's method type.
**
** Layout: the slot list check, the entries, the table.
*/
#include "driver/methods.h"
#include "driver/parent.h"

namespace {

// The parent-call list must name slots 0..90 in order; a gap or a swap
// would give a PARENT_ helper the wrong slot.
#define ZX_LISTED_SLOT(Method, Type, Params, Args) SLOT_##Method,
constexpr uint32_t kListedSlots[] = {ZX_PARENT_SLOTS(ZX_LISTED_SLOT)};
#undef ZX_LISTED_SLOT
constexpr bool listedInOrder() {
  for (uint32_t i = 0; i < sizeof(kListedSlots) / sizeof(kListedSlots[0]); i++)
    if (kListedSlots[i] != i) return false;
  return true;
}
static_assert(sizeof(kListedSlots) / sizeof(kListedSlots[0]) == RDD_METHOD_COUNT - 1);
static_assert(listedInOrder());

struct SlotEntry {
  uint32_t slot;      // SLOT_*
  RddMethod method;   // the driver's method for it
};

// static_cast refuses a function whose signature differs from the slot's.
#define ZX_ENTRY(Method, Type) {SLOT_##Method, RDD_ENTRY(static_cast<Type>(zx##Method))}

const SlotEntry kEntries[] = {
    ZX_ENTRY(MoveLast, METHOD_Void),
    ZX_ENTRY(MoveToRecord, METHOD_Number),
    ZX_ENTRY(MoveFirst, METHOD_Void),
    ZX_ENTRY(SeekKey, METHOD_Seek),
    ZX_ENTRY(MoveBy, METHOD_Signed),
    ZX_ENTRY(FlushArea, METHOD_Void),
    ZX_ENTRY(ReadField, METHOD_Field),
    ZX_ENTRY(FieldLength, METHOD_FieldLength),
    ZX_ENTRY(CommitRecord, METHOD_Void),
    ZX_ENTRY(BeginEdit, METHOD_Void),
    ZX_ENTRY(WriteField, METHOD_Field),
    ZX_ENTRY(CloseTable, METHOD_Void),
    ZX_ENTRY(TableInfo, METHOD_TableInfo),
    ZX_ENTRY(InitArea, METHOD_Void),
    ZX_ENTRY(OpenTable, METHOD_Open),
    ZX_ENTRY(FreeArea, METHOD_Void),
    ZX_ENTRY(AreaSize, METHOD_Flag),
    ZX_ENTRY(DriverName, METHOD_Text),
    ZX_ENTRY(SetScope, METHOD_Scope),
    ZX_ENTRY(PackTable, METHOD_Void),
    ZX_ENTRY(SortTable, METHOD_Sort),
    ZX_ENTRY(ClearTable, METHOD_Void),
    ZX_ENTRY(ClearScope, METHOD_Void),
    ZX_ENTRY(ResolveRelation, METHOD_Void),
    ZX_ENTRY(ScopeInfo, METHOD_Field),
    ZX_ENTRY(AddBag, METHOD_Bag),
    ZX_ENTRY(RemoveBags, METHOD_Bag),
    ZX_ENTRY(FocusOrder, METHOD_Bag),
    ZX_ENTRY(RebuildOrders, METHOD_Void),
    ZX_ENTRY(OrderCount, METHOD_Flag),
    ZX_ENTRY(CreateOrder, METHOD_CreateOrder),
    ZX_ENTRY(DeleteOrder, METHOD_Bag),
    ZX_ENTRY(OrderQuery, METHOD_OrderQuery),
    ZX_ENTRY(EvaluateBlock, METHOD_Value),
    ZX_ENTRY(AppendLock, METHOD_Number),
    ZX_ENTRY(HeaderLock, METHOD_Number),
    ZX_ENTRY(TakeLock, METHOD_Lock),
    ZX_ENTRY(ReleaseLock, METHOD_Value),
    ZX_ENTRY(CreateMemo, METHOD_Create),
    ZX_ENTRY(OpenMemo, METHOD_Open),
    ZX_ENTRY(WriteTableHeader, METHOD_Void),
    ZX_ENTRY(UnloadDriver, METHOD_Unload),
};
#undef ZX_ENTRY
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == ZX_DRIVER_METHOD_COUNT);

RddMethod gDriverTable[RDD_METHOD_COUNT];  // filled on first use
bool gDriverTableFilled = false;           // gDriverTable holds kEntries

}  // namespace

extern "C" const RddMethod* zxDriverMethods(void) {
  if (!gDriverTableFilled) {
    for (const SlotEntry& e : kEntries) gDriverTable[e.slot] = e.method;
    gDriverTableFilled = true;
  }
  return gDriverTable;
}
