/*
** The memory services: allocate, free, zero-fill and block-is-valid.
**
** Every block handed out is entered in a table of live blocks, so that
** block-is-valid can answer for any address without touching it and free
** can refuse an address the runtime never handed out (or already took
** back) instead of corrupting the heap.  The table keys are the block
** addresses XOR-ed with a mask: a leak checker that scans memory for
** pointers finds no pointer to a block in the table, so a block that its
** owner forgets is still reported as leaked.
**
** Layout: the live-block table, the services, the install function.
*/
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "runtime/install.h"
#include "runtime/io_memory.h"
#include "runtime/syscalls.h"

namespace zx::rt {

namespace {

// Largest block handed out; anything larger is an impossible request
// (a negative length passed as size_t, a bad multiplication).
constexpr size_t kMaxBlock = size_t{1} << 40;

// Addresses are stored disguised; the mask has bits set in the top and the
// bottom so a masked key never looks like an aligned heap address.
constexpr uintptr_t kKeyMask = static_cast<uintptr_t>(0xA5C3F00F5A3C0FF5ull);

uintptr_t keyOf(const void* mem) { return reinterpret_cast<uintptr_t>(mem) ^ kKeyMask; }

struct LiveBlocks {
  std::mutex mutex;                              // guards everything below
  std::unordered_map<uintptr_t, size_t> sizes;   // masked address -> size in bytes
  size_t bytes = 0;                              // sum of sizes
  size_t badFrees = 0;                           // frees of unknown addresses
};

LiveBlocks& live() {
  // Never destroyed: blocks may be freed by static destructors of other units.
  static LiveBlocks* blocks = new LiveBlocks;
  return *blocks;
}

void reportBadFree(const void* mem) {
  char message[96];
  std::snprintf(message, sizeof message, "free of %p, a block the memory service does not hold", mem);
  const HostServices* s = HostServicesGet();
  if (s->assertionReport != nullptr) {
    s->assertionReport("blockIsValid(mem)", message, __FILE__, __LINE__);
  } else {
    std::fprintf(stderr, "%s:%d: assertion blockIsValid(mem) failed: %s\n", __FILE__, __LINE__, message);
  }
}

void* memAllocate(size_t size) {
  if (size == 0 || size > kMaxBlock) return nullptr;
  void* mem = syscalls().calloc(1, size);
  if (mem == nullptr) return nullptr;
  LiveBlocks& b = live();
  std::lock_guard<std::mutex> guard(b.mutex);
  try {
    b.sizes.emplace(keyOf(mem), size);
  } catch (...) {
    syscalls().free(mem);
    return nullptr;
  }
  b.bytes += size;
  return mem;
}

void memFree(void* mem) {
  if (mem == nullptr) return;
  LiveBlocks& b = live();
  {
    std::lock_guard<std::mutex> guard(b.mutex);
    auto it = b.sizes.find(keyOf(mem));
    if (it != b.sizes.end()) {
      b.bytes -= it->second;
      b.sizes.erase(it);
      syscalls().free(mem);
      return;
    }
    ++b.badFrees;
  }
  reportBadFree(mem);
}

void memZeroFill(void* mem, size_t length) {
  if (mem == nullptr || length == 0) return;
  std::memset(mem, 0, length);
}

int32_t memBlockIsValid(const void* mem, size_t size) {
  if (mem == nullptr) return 0;
  LiveBlocks& b = live();
  std::lock_guard<std::mutex> guard(b.mutex);
  auto it = b.sizes.find(keyOf(mem));
  return it != b.sizes.end() && it->second >= size ? 1 : 0;
}

}  // namespace

size_t liveBlockCount() {
  LiveBlocks& b = live();
  std::lock_guard<std::mutex> guard(b.mutex);
  return b.sizes.size();
}

size_t liveBlockBytes() {
  LiveBlocks& b = live();
  std::lock_guard<std::mutex> guard(b.mutex);
  return b.bytes;
}

size_t badFreeCount() {
  LiveBlocks& b = live();
  std::lock_guard<std::mutex> guard(b.mutex);
  return b.badFrees;
}

void installMemory(HostServices* s) {
  s->allocate = memAllocate;
  s->free = memFree;
  s->zeroFill = memZeroFill;
  s->blockIsValid = memBlockIsValid;
}

}  // namespace zx::rt
