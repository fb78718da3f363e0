/*
** The memory services: allocate, free, zero-fill and block-is-valid.
**
** Every block handed out is entered in a table of live blocks, so that
** block-is-valid can answer for any address without touching it, free can
** refuse an address the runtime never handed out (or already took back)
** instead of corrupting the heap, and zero-fill stops at the end of the
** block it starts in.  The table keys are the bitwise complements of the
** block addresses: a leak checker that scans memory for pointers finds no
** pointer to a block in the table (a complemented user address lies in
** kernel space), so a block that its owner forgets is still reported as
** leaked.  Complementing keeps the order, reversed, so the block that
** holds an inner address can be found.
**
** Layout: the live-block table, the services, the install function.
*/
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <map>

#include "runtime/install.h"
#include "runtime/io_memory.h"
#include "runtime/syscalls.h"

namespace zx::rt {

namespace {

// Largest block handed out; anything larger is an impossible request
// (a negative length passed as size_t, a bad multiplication).
constexpr size_t kMaxBlock = size_t{1} << 40;

// Addresses are stored disguised (see the head of the file).
uintptr_t keyOf(const void* mem) { return ~reinterpret_cast<uintptr_t>(mem); }

struct LiveBlocks {
  std::mutex mutex;                              // guards everything below
  std::map<uintptr_t, size_t> sizes;             // complemented address -> size in bytes
  size_t bytes = 0;                              // sum of sizes
  size_t badFrees = 0;                           // frees of unknown addresses
};

LiveBlocks& live() {
  // Never destroyed: blocks may be freed by static destructors of other units.
  static LiveBlocks* blocks = new LiveBlocks;
  return *blocks;
}

void report(const char* expression, const char* message, int line) {
  const HostServices* s = HostServicesGet();
  if (s->assertionReport != nullptr) {
    s->assertionReport(expression, message, __FILE__, line);
  } else {
    std::fprintf(stderr, "%s:%d: assertion %s failed: %s\n", __FILE__, line, expression, message);
  }
}

void reportBadFree(const void* mem) {
  char message[96];
  std::snprintf(message, sizeof message, "free of %p, a block the memory service does not hold", mem);
  report("blockIsValid(mem)", message, __LINE__);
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
  bool inBlock = false;
  uintptr_t start = 0;   // the block mem lies in
  bool cut = false;      // length was cut at its end
  {
    LiveBlocks& b = live();
    std::lock_guard<std::mutex> guard(b.mutex);
    // The block at or before mem is the first key at or after mem's complement.
    auto it = b.sizes.lower_bound(keyOf(mem));
    if (it != b.sizes.end()) {
      start = ~it->first;
      uintptr_t at = reinterpret_cast<uintptr_t>(mem);
      inBlock = at - start < it->second;
      if (inBlock && length > it->second - (at - start)) {
        length = it->second - (at - start);
        cut = true;
      }
    }
  }
  // Reports go out with the table unlocked: the sink may use this service.
  if (cut) {
    char message[96];
    std::snprintf(message, sizeof message, "zero-fill past the end of the block at %p",
                  reinterpret_cast<void*>(start));
    report("length <= block size", message, __LINE__);
  }
  if (!inBlock && length > kMaxBlock) {
    // Other memory is the caller's, but no buffer is this long: a negative
    // length passed as size_t.
    report("length <= largest block", "zero-fill of an impossible length; nothing written", __LINE__);
    return;
  }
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
