/*
** Settings and figures of the page cache for programs and tests: the bound
** on its memory and counters of what it did.  The page cache itself is
** reached through the host services (read-page, update-page, new-page).
*/
#ifndef ZX_RUNTIME_IO_CACHE_H
#define ZX_RUNTIME_IO_CACHE_H

#include <cstddef>
#include <cstdint>

namespace zx::rt {

constexpr size_t kDefaultPageCacheLimit = size_t{64} << 20;  // bytes of page memory
constexpr size_t kMinPageCachePages = 32;                    // smallest bound, in pages

// Bounds the memory of cached pages; smaller than kMinPageCachePages pages
// is raised to that.  Lowering the bound evicts at once (dirty pages are
// written first; those that cannot be written stay).
void setPageCacheLimit(size_t bytes);
size_t pageCacheLimit();

struct PageCacheStats {
  uint64_t hits;        // requests answered from the cache
  uint64_t misses;      // requests that read or made a page
  uint64_t evictions;   // pages given up to make room
  uint64_t writes;      // pages written back
  size_t pages;         // pages held now
  size_t dirtyPages;    // of them not yet written
};
PageCacheStats pageCacheStats();

}  // namespace zx::rt

#endif
