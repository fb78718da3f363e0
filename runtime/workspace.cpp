/*
** The workspace of numbered work areas.  Each slot owns its work area's
** memory and method table; a stacked driver's RDDINIT lays its methods over
** the DBF driver's and enlarges the area.  Its UnloadDriver is called once
** for every work area it was initialised for, when that area is released.
**
** closeAll releases every area, the scratch area included, so that a
** program that ends with it leaves nothing allocated.
**
** The slots are shared by every thread and guarded by runtimeMutex(), which
** the callers hold.  The selection is not shared: each thread keeps its own
** (area and serial), so a thread never evaluates in the area another one
** selected, nor in a table opened later in the area it selected.
**
** Layout: the lock, slots and aliases, building and releasing an area,
** open, create, close, selection.
*/
#include "runtime/workspace.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>

#include "runtime/dbf/dbf.h"
#include "runtime/loader.h"
#include "runtime/report.h"

namespace zx::rt {

namespace {

struct Slot {
  std::unique_ptr<std::byte[]> memory;            // the work area, zero-filled
  std::array<RddMethod, RDD_METHOD_COUNT> methods;  // the area's method table
  std::string driver;                             // name as given, upper case
  std::string alias;                              // upper case
  bool stacked = false;                           // a loaded driver's RDDINIT ran
  bool open = false;                              // a table is open in it
  uint64_t serial = 0;                            // numbers this opening
  WorkArea* area() { return reinterpret_cast<WorkArea*>(memory.get()); }
};

struct Workspace {
  std::array<std::unique_ptr<Slot>, WA_MAX_AREAS> slots;  // index 0 unused
  std::unique_ptr<Slot> scratch;                          // no table, DBF driver
  uint64_t openings = 0;                                  // serials handed out
};

// The calling thread's current area.
struct Selection {
  uint32_t area = 0;    // 0 = none selected
  uint64_t serial = 0;  // the opening selected; 0 = the area was empty
};
thread_local Selection selected;

// Never destroyed: at exit other units' statics may already be gone, and
// a program that ends without closeAll leaves its areas reachable, not lost.
Workspace& ws() {
  static Workspace* w = new Workspace();
  return *w;
}

void selectArea(uint32_t index) {
  selected.area = index;
  selected.serial = index < WA_MAX_AREAS && ws().slots[index] && ws().slots[index]->open ? ws().slots[index]->serial : 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool validAlias(const std::string& a) {
  if (a.empty() || a.size() > 32 || !std::isalpha(static_cast<unsigned char>(a[0]))) return false;
  for (char c : a)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::string aliasFromPath(const std::string& path) {
  PathParts parts{};
  std::string name = path;
  if (HostServicesGet()->splitPath(path.c_str(), &parts) == 0) name = parts.name;
  std::string alias;
  for (char c : name) alias += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (!alias.empty() && !std::isalpha(static_cast<unsigned char>(alias[0]))) alias = "A" + alias;
  return upper(alias);
}

uint32_t freeIndex() {
  for (uint32_t i = 1; i < WA_MAX_AREAS; ++i)
    if (!ws().slots[i]) return i;
  return 0;
}

int32_t fail(uint32_t code, const std::string& file, const std::string& message) {
  return raiseError(nullptr, "API", code, 0, file, message);
}

// Builds a work area for index on the named driver; 0 or a reported failure.
int32_t buildArea(uint32_t index, const std::string& driverName, std::unique_ptr<Slot>* out) {
  auto slot = std::make_unique<Slot>();
  slot->driver = upper(driverName.empty() ? std::string("DBF") : driverName);
  dbf::fillMethods(slot->methods.data());
  uint32_t size = dbf::areaSize();
  if (slot->driver != "DBF") {
    std::string error;
    RDDINIT_FN init = loadDriver(slot->driver, &error);
    if (init == nullptr) return fail(API_ERR_DRIVER, "", "driver " + slot->driver + ": " + error);
    ErrorInfo e{};
    if (init(HOST_VERSION, slot->methods.data(), &size, index, &e) != 0) {
      if (e.subsystem == nullptr) {
        e.subsystem = "API";
        e.driverCode = API_ERR_DRIVER;
        e.description = "the driver refused the work area";
      }
      return rtReportError(nullptr, &e, 0);
    }
    slot->stacked = true;
  }
  slot->memory.reset(new std::byte[size]());
  WorkArea* lpa = slot->area();
  lpa->areaIndex = index;
  lpa->methods = slot->methods.data();
  int32_t r = SELF_InitArea(lpa);
  if (r != 0) {
    SELF_FreeArea(lpa);
    if (slot->stacked) {
      uint32_t flag = 0;
      RDD_CALL(lpa->methods, SLOT_UnloadDriver, METHOD_Unload)(&flag);
    }
    return r;
  }
  *out = std::move(slot);
  return 0;
}

void releaseArea(Slot* slot) {
  WorkArea* lpa = slot->area();
  SELF_FreeArea(lpa);
  if (slot->stacked) {
    uint32_t flag = 0;
    RDD_CALL(slot->methods.data(), SLOT_UnloadDriver, METHOD_Unload)(&flag);
  }
}

// Relations of other areas whose child is lpa go before lpa does.
void dropRelationsInto(WorkArea* lpa) {
  for (auto& other : ws().slots) {
    if (!other || !other->open) continue;
    WorkArea* p = other->area();
    RelationInfo** link = &p->relations;
    while (*link != nullptr) {
      RelationInfo* rel = *link;
      if (rel->child == lpa) {
        *link = rel->next;
        if (rel->block.type != ITEM_NONE) HostServicesGet()->releaseValue(&rel->block);
        HostServicesGet()->free(rel);
      } else {
        link = &rel->next;
      }
    }
  }
  lpa->lpdbriPending = nullptr;
}

}  // namespace

std::recursive_mutex& runtimeMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex();  // never destroyed, like the workspace
  return *m;
}

WorkArea* workspaceArea(uint32_t index) {
  if (index == 0 || index >= WA_MAX_AREAS || !ws().slots[index] || !ws().slots[index]->open) return nullptr;
  return ws().slots[index]->area();
}

WorkArea* workspaceFindAlias(const char* alias) {
  if (alias == nullptr) return nullptr;
  std::string a = upper(alias);
  for (auto& slot : ws().slots)
    if (slot && slot->open && slot->alias == a) return slot->area();
  return nullptr;
}

WorkArea* workspaceCurrent() {
  WorkArea* lpa = workspaceArea(selected.area);
  return lpa != nullptr && ws().slots[selected.area]->serial == selected.serial ? lpa : nullptr;
}

uint32_t workspaceOpen(const std::string& path, const AreaOpenOptions& options) {
  std::string alias = options.alias.empty() ? aliasFromPath(path) : upper(options.alias);
  if (!validAlias(alias)) {
    fail(API_ERR_ALIAS_BAD, path, path + ": alias \"" + alias + "\" is not a name (a letter, then letters, digits or _)");
    return 0;
  }
  if (workspaceFindAlias(alias.c_str()) != nullptr) {
    fail(API_ERR_ALIAS_USED, path, path + ": alias " + alias + " is already in use");
    return 0;
  }
  if (path.size() >= HOST_PATH_MAX) {
    fail(API_ERR_FAILED, "", "the file name is longer than " + std::to_string(HOST_PATH_MAX - 1) + " characters");
    return 0;
  }
  uint32_t index = freeIndex();
  if (index == 0) {
    fail(API_ERR_FULL, path, path + ": every work area is in use");
    return 0;
  }
  std::unique_ptr<Slot> slot;
  if (buildArea(index, options.driver, &slot) != 0) return 0;
  WorkArea* lpa = slot->area();
  slot->alias = alias;
  slot->serial = ++ws().openings;
  slot->open = true;  // visible by alias while its driver opens it (tag expressions)
  ws().slots[index] = std::move(slot);
  OpenRequest req{};
  req.areaIndex = index;
  std::memcpy(req.fileName, path.c_str(), path.size() + 1);
  req.alias = HostServicesGet()->symbolFromText(alias.c_str());
  req.shared = options.shared ? 1 : 0;
  req.readOnly = options.readOnly ? 1 : 0;
  int32_t r = SELF_OpenTable(lpa, &req);
  if (r == 0) r = SELF_MoveFirst(lpa);
  if (r != 0) {
    SELF_CloseTable(lpa);
    ws().slots[index]->open = false;
    releaseArea(ws().slots[index].get());
    ws().slots[index].reset();
    return 0;
  }
  selectArea(index);
  return index;
}

int32_t workspaceCreate(const std::string& path, const ::FieldSpec* fields, uint32_t count,
                        const std::string& driver, uint8_t languageDriver) {
  if (path.size() >= HOST_PATH_MAX)
    return fail(API_ERR_FAILED, "", "the file name is longer than " + std::to_string(HOST_PATH_MAX - 1) + " characters");
  for (uint32_t i : workspaceOpenAreas()) {
    char open[HOST_PATH_MAX] = {0};
    WorkArea* other = workspaceArea(i);
    RDD_CALL(other->methods, SLOT_TableFileName, METHOD_Text)(other, open);
    std::error_code ec;
    std::filesystem::path p(path);
    if (!p.has_extension()) p += ".dbf";
    if (std::filesystem::equivalent(p, std::filesystem::path(open), ec))
      return fail(API_ERR_ALIAS_USED, path, path + ": the table is open in work area " + std::to_string(i) +
                                                " (" + workspaceAlias(i) + "); it is not created over");
  }
  uint32_t index = freeIndex();
  if (index == 0) return fail(API_ERR_FULL, path, path + ": every work area is in use");
  std::unique_ptr<Slot> slot;
  int32_t r = buildArea(index, driver, &slot);
  if (r != 0) return r;
  WorkArea* lpa = slot->area();
  ws().slots[index] = std::move(slot);  // holds the index while the driver creates
  CreateTableRequest req{};
  req.areaIndex = index;
  std::memcpy(req.fileName, path.c_str(), path.size() + 1);
  req.fields = fields;
  req.fieldCount = count;
  req.languageDriver = languageDriver;
  r = SELF_CreateTable(lpa, &req);
  int32_t c = SELF_CloseTable(lpa);
  releaseArea(ws().slots[index].get());
  ws().slots[index].reset();
  return r != 0 ? r : c;
}

int32_t workspaceClose(uint32_t index) {
  if (index == 0 || index >= WA_MAX_AREAS || !ws().slots[index]) return 0;
  Slot* slot = ws().slots[index].get();
  WorkArea* lpa = slot->area();
  dropRelationsInto(lpa);
  int32_t r = SELF_CloseTable(lpa);
  slot->open = false;
  releaseArea(slot);
  ws().slots[index].reset();
  return r;
}

int32_t workspaceCloseAll() {
  int32_t result = 0;
  for (uint32_t i = 1; i < WA_MAX_AREAS; ++i) {
    int32_t r = workspaceClose(i);
    if (result == 0) result = r;
  }
  if (ws().scratch) {
    releaseArea(ws().scratch.get());
    ws().scratch.reset();
  }
  selected = Selection{};
  return result;
}

bool workspaceSelect(uint32_t index) {
  if (index == 0 || index >= WA_MAX_AREAS) return false;
  selectArea(index);
  return true;
}

uint32_t workspaceSelected() { return selected.area; }

std::string workspaceAlias(uint32_t index) {
  return workspaceArea(index) ? ws().slots[index]->alias : "";
}

std::string workspaceDriver(uint32_t index) {
  return workspaceArea(index) ? ws().slots[index]->driver : "";
}

std::vector<uint32_t> workspaceOpenAreas() {
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i < WA_MAX_AREAS; ++i)
    if (workspaceArea(i)) out.push_back(i);
  return out;
}

uint64_t workspaceSerial(uint32_t index) {
  return workspaceArea(index) ? ws().slots[index]->serial : 0;
}

WorkArea* workspaceOpening(uint32_t index, uint64_t serial) {
  if (index == 0 || index >= WA_MAX_AREAS || serial == 0) return nullptr;
  const auto& slot = ws().slots[index];
  return slot && slot->open && slot->serial == serial ? slot->area() : nullptr;
}

WorkArea* workspaceScratch() {
  if (!ws().scratch) {
    std::unique_ptr<Slot> slot;
    if (buildArea(0, "DBF", &slot) != 0) return nullptr;
    ws().scratch = std::move(slot);
  }
  return ws().scratch->area();
}

}  // namespace zx::rt
