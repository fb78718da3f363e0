/*
** The page cache of the host runtime: read-page, update-page, new-page,
** flush-pages, drop-pages, last-file-error and reset-file-error, and the
** hooks by which the file services keep cached pages and direct reads and
** writes of the same handle coherent.
**
** Pages.  A page is 1024 bytes of one handle's file at a position that is
** a multiple of 512.  Pages at odd multiples of 512 overlap their
** neighbours, so the cache never holds two overlapping pages of a handle:
** before it reads or makes a page it writes back and forgets a cached page
** 512 bytes before or after it.  A page partly past the end of the file is
** zero-filled beyond it; read-page and update-page of a page wholly past
** the end give NULL with ENODATA, since such a page does not exist and
** asking for it means the file is damaged (new-page makes one).
**
** Writing back.  A page made by new-page is written whole.  Any other page
** is written over the bytes that were in the file when it was read, and
** further up to its last non-zero byte, so that updating the last, partial
** page of a file does not grow the file by zeros, yet no byte a caller
** stored is lost.  A page whose write fails stays dirty; the failure goes
** to last-file-error.
**
** Order of a flush.  The pages made by new-page go first, in position
** order, and then the changed pages in the order in which they became
** dirty.  A made page is new to the file: nothing on disk points to it
** yet, so writing it first can break nothing, and a writer that makes
** pages and then changes existing pages to point to them finds the new
** pages on disk before the pointers; a full disk or a size limit, which
** refuses the writes that extend a file, then refuses the flush before
** any page in place has changed.  Changed pages follow the order of the
** changes, so that a structure changed from the bottom up (a leaf before
** its parent) reaches the disk bottom up.  The first write that fails
** ends the flush, so that no page is written before one that comes first.
** Files whose own headers point to pages write those headers after the
** flush.
**
** Files of records.  A handle whose file holds fixed-size records from
** some position on (a table, io::cacheSetRecords) has no pointers between
** its pages, so the order of its changes does not matter; what matters is
** that a changed record reaches the file whole.  Its dirty pages are
** written in position order instead, each run of adjacent dirty pages in
** as few writes as the run's size allows (kRunBytes each), and a write
** that does not end the run ends on a record boundary.  A record changed
** across two pages dirties both, and whichever is written first (a flush,
** an eviction, a direct read of the range) takes the other along, so no
** write leaves a record half changed.
**
** Memory.  Each slot owns one page buffer.  The number of buffers is
** bounded (setPageCacheLimit, default 64 MiB); past the bound a page not
** used lately is evicted, dirty ones written first: a hit marks its page
** used, and the eviction hand goes round the slots, taking the first page
** not marked and clearing the marks it passes (second chance), so that a
** hit writes one flag of the page it returns and touches no other page.  The slots of
** the last 16 pages returned are pinned and never evicted, so a page stays
** valid until at least the 16th later request.  A pinned page that is
** forgotten (dropped, overlapped, truncated away) keeps its buffer until
** it leaves the pinned set, so a stale pointer never reaches freed memory.
** Lookups of pages below 4 GiB read one cell of a table per handle
** indexed by position (SlotIndex); pages further up go through an
** open-addressing table.  A read hit reads that cell and the slot's mark
** (buffer, pins, used flag: a small dense array) and touches no other
** page, so it costs the memory of the page it returns and little more.
**
** Layout: the cache state, lists, write-back, slot supply, the page
** services, the hooks for the file unit, the C++ settings, install.
*/
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/install.h"
#include "runtime/io_cache.h"
#include "runtime/io_internal.h"
#include "runtime/syscalls.h"

namespace zx::rt {

namespace {

using io::ioMutex;
using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kNone = 0xFFFFFFFFu;       // no slot
constexpr size_t kPinned = 16;                // most recent pages kept from eviction
constexpr int kEvictionWriteTries = 4;        // failed write-backs before a request gives up
constexpr uint64_t kPageSize = HOST_PAGE_SIZE;
constexpr uint64_t kAlign = HOST_PAGE_ALIGN;
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX) - kPageSize;
constexpr size_t kRunBytes = 256 * 1024;      // most bytes of one write of a run of pages

/* ---- the cache state ---- */

struct Page {
  int32_t handle = 0;                  // owner; 0 = the slot holds no page
  uint64_t position = 0;               // file position, a multiple of 512
  std::unique_ptr<uint8_t[]> data;     // kPageSize bytes; null once released
  bool dirty = false;                  // changed since read or last written
  bool made = false;                   // made by new-page: written back whole
  uint16_t fileBytes = 0;              // bytes of the page that lie inside the file
  uint32_t ownPrev = kNone;            // the handle's page list
  uint32_t ownNext = kNone;
  uint64_t dirtiedAt = 0;              // when it last became dirty (Cache::dirtySerial)
};

// What a read hit changes of its slot, kept apart from the pages in a small
// dense array, so that a hit touches no page but the one it returns.
struct Mark {
  uint8_t* data = nullptr;  // the slot's buffer, as Page::data
  uint8_t pins = 0;      // entries of this slot among the last pages returned
  bool retired = false;  // forgotten while pinned; freed when unpinned
  bool used = false;     // returned since the eviction hand last passed
};

// Page position -> slot.  Pages below 4 GiB, which holds every file the
// table formats allow, are found in a table of their handle's own indexed
// by position: a lookup reads one 4-byte cell.  The table comes in chunks
// of 256 cells (128 KiB of file each), made when a page in them is first
// cached and given up with the handle's last page, so it costs at most a
// 128th of the part of a file that is cached, and a 512th of the file.
// Pages further up go to an open-addressing table with linear probing.  An
// entry with handle 0 is empty (handles start at 1).  Removal shifts the
// entries after it back, so no tombstones build up and a probe ends at the
// first empty entry.
class SlotIndex {
 public:
  SlotIndex() { entries_.resize(2048); }

  uint32_t find(int32_t handle, uint64_t position) const {
    if (position < kDirectLimit) {
      size_t h = static_cast<size_t>(handle), cell = static_cast<size_t>(position / kAlign);
      if (h >= direct_.size()) return kNone;
      const std::vector<std::unique_ptr<uint32_t[]>>& chunks = direct_[h];
      size_t c = cell / kChunkCells;
      return c < chunks.size() && chunks[c] ? chunks[c][cell % kChunkCells] : kNone;
    }
    for (size_t i = home(handle, position);; i = (i + 1) & mask()) {
      const Entry& e = entries_[i];
      if (e.handle == 0) return kNone;
      if (e.handle == handle && e.position == position) return e.slot;
    }
  }

  // False when the table cannot grow (no memory); nothing changed then.
  bool insert(int32_t handle, uint64_t position, uint32_t slot) {
    if (position < kDirectLimit) {
      uint32_t* cell = directCell(handle, position);
      if (cell == nullptr) return false;
      *cell = slot;
    } else {
      if ((far_ + 1) * 2 > entries_.size() && !grow()) return false;
      place(Entry{handle, slot, position});
      ++far_;
    }
    ++used_;
    return true;
  }

  void erase(int32_t handle, uint64_t position) {
    if (position < kDirectLimit) {
      if (find(handle, position) == kNone) return;
      size_t cell = static_cast<size_t>(position / kAlign);
      direct_[static_cast<size_t>(handle)][cell / kChunkCells][cell % kChunkCells] = kNone;
      --used_;
      return;
    }
    size_t i = home(handle, position);
    for (;; i = (i + 1) & mask()) {
      const Entry& e = entries_[i];
      if (e.handle == 0) return;
      if (e.handle == handle && e.position == position) break;
    }
    // Shift back each later entry of the run whose home is not between
    // the hole and it, so that every probe still reaches it.
    for (size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
      const Entry& e = entries_[j];
      if (e.handle == 0) break;
      size_t k = home(e.handle, e.position);
      bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!between) {
        entries_[i] = e;
        i = j;
      }
    }
    entries_[i].handle = 0;
    --far_;
    --used_;
  }

  // Gives up the handle's own table once it holds no page.
  void dropHandle(int32_t handle) {
    size_t h = static_cast<size_t>(handle);
    if (h < direct_.size()) std::vector<std::unique_ptr<uint32_t[]>>().swap(direct_[h]);
  }

  size_t size() const { return used_; }

 private:
  static constexpr uint64_t kDirectLimit = uint64_t{1} << 32;
  static constexpr size_t kChunkCells = 256;

  struct Entry {
    int32_t handle = 0;   // 0 = empty
    uint32_t slot = 0;
    uint64_t position = 0;
  };

  // The cell of a page below kDirectLimit, its chunk made when missing;
  // null when there is no memory for it.
  uint32_t* directCell(int32_t handle, uint64_t position) {
    size_t h = static_cast<size_t>(handle), cell = static_cast<size_t>(position / kAlign);
    size_t c = cell / kChunkCells;
    try {
      if (h >= direct_.size()) direct_.resize(h + 1);
      if (c >= direct_[h].size()) direct_[h].resize(c + 1);
    } catch (...) {
      return nullptr;
    }
    std::unique_ptr<uint32_t[]>& chunk = direct_[h][c];
    if (!chunk) {
      chunk.reset(new (std::nothrow) uint32_t[kChunkCells]);
      if (!chunk) return nullptr;
      std::fill(chunk.get(), chunk.get() + kChunkCells, kNone);
    }
    return &chunk[cell % kChunkCells];
  }

  size_t mask() const { return entries_.size() - 1; }
  size_t home(int32_t handle, uint64_t position) const {
    uint64_t x = (position / kAlign) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(handle) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(x ^ (x >> 29)) & mask();
  }
  void place(const Entry& e) {
    size_t i = home(e.handle, e.position);
    while (entries_[i].handle != 0) i = (i + 1) & mask();
    entries_[i] = e;
  }
  bool grow() {
    std::vector<Entry> old;
    try {
      old.resize(entries_.size() * 2);
    } catch (...) {
      return false;
    }
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.handle != 0) place(e);
    return true;
  }

  std::vector<std::vector<std::unique_ptr<uint32_t[]>>> direct_;  // by handle, then chunk
  std::vector<Entry> entries_;  // pages from kDirectLimit up: a power of two in size, at most half full
  size_t far_ = 0;              // entries of entries_ in use
  size_t used_ = 0;             // pages indexed
};

struct Owner {
  uint32_t head = kNone;     // first page of the handle
  size_t count = 0;          // pages of the handle
  uint64_t recordsAt = 0;    // where the file's fixed-size records start
  uint32_t recordBytes = 0;  // their length; 0 = no records: pages are written one at a time
};

enum class Kind { Read, Update, New };

struct Cache {
  std::vector<Page> pages;                          // every slot
  std::vector<Mark> marks;                          // every slot's, by slot
  SlotIndex index;                                  // page -> slot
  std::vector<uint32_t> freeSlots;                  // slots with a buffer and no page
  std::vector<uint32_t> bareSlots;                  // slots whose buffer was released
  std::vector<Owner> owners;                        // by handle
  uint32_t hand = 0;                                // the slot eviction looks at next
  uint32_t recent[kPinned];                         // slots of the last pages returned
  size_t recentNext = 0;                            // ring position of the next one
  size_t limitPages = kDefaultPageCacheLimit / kPageSize;  // bound on buffers
  size_t buffers = 0;                               // slots holding a buffer
  size_t dirtyPages = 0;                            // pages not yet written
  uint64_t dirtySerial = 0;                         // counts pages becoming dirty
  uint64_t hits = 0, misses = 0, evictions = 0, writes = 0;  // counters
  std::vector<uint32_t> scratch;                    // pages of one flush, in order
  std::vector<uint32_t> run;                        // adjacent dirty pages of one write-back
  std::vector<uint8_t> staging;                     // their bytes, one write at a time

  Cache() { std::fill(std::begin(recent), std::end(recent), kNone); }
};

std::atomic<int> fileError{0};  // errno of the last failed file or page call

Cache& cache() {
  // Never destroyed: files may still be closed by other static destructors.
  static Cache* state = new Cache;
  return *state;
}

Owner& ownerOf(Cache& c, int32_t handle) {
  size_t h = static_cast<size_t>(handle);
  if (h >= c.owners.size()) c.owners.resize(h + 1);
  return c.owners[h];
}

/* ---- lists ---- */

void ownLink(Cache& c, uint32_t s) {
  Page& p = c.pages[s];
  Owner& o = ownerOf(c, p.handle);
  p.ownPrev = kNone;
  p.ownNext = o.head;
  if (o.head != kNone) c.pages[o.head].ownPrev = s;
  o.head = s;
  ++o.count;
}

void ownUnlink(Cache& c, uint32_t s) {
  Page& p = c.pages[s];
  Owner& o = ownerOf(c, p.handle);
  if (p.ownPrev != kNone) c.pages[p.ownPrev].ownNext = p.ownNext; else o.head = p.ownNext;
  if (p.ownNext != kNone) c.pages[p.ownNext].ownPrev = p.ownPrev;
  p.ownPrev = p.ownNext = kNone;
  --o.count;
}

void release(Cache& c, uint32_t s) {
  Mark& m = c.marks[s];
  if (m.pins > 0) m.retired = true; else c.freeSlots.push_back(s);
}

void unpin(Cache& c, uint32_t s) {
  Mark& m = c.marks[s];
  if (--m.pins != 0 || !m.retired) return;
  m.retired = false;
  c.freeSlots.push_back(s);
}

// Pins s as the page just returned, unpinning the oldest of the last kPinned.
void remember(Cache& c, uint32_t s) {
  uint32_t old = c.recent[c.recentNext];
  c.recent[c.recentNext] = s;
  c.recentNext = (c.recentNext + 1) % kPinned;
  ++c.marks[s].pins;
  if (old != kNone) unpin(c, old);
}

void forget(Cache& c, uint32_t s) {
  Page& p = c.pages[s];
  c.index.erase(p.handle, p.position);
  ownUnlink(c, s);
  if (ownerOf(c, p.handle).count == 0) c.index.dropHandle(p.handle);
  if (p.dirty) --c.dirtyPages;
  p.handle = 0;
  p.dirty = p.made = false;
  release(c, s);
}

uint32_t find(Cache& c, int32_t handle, uint64_t position) { return c.index.find(handle, position); }

// The handle's pages, copied out so that the caller may forget them.
void collect(Cache& c, int32_t handle, std::vector<uint32_t>* out) {
  out->clear();
  if (static_cast<size_t>(handle) >= c.owners.size()) return;
  for (uint32_t s = c.owners[static_cast<size_t>(handle)].head; s != kNone; s = c.pages[s].ownNext) {
    out->push_back(s);
  }
}

// Calls fn for each cached page of handle that overlaps [position, end):
// by probing the few positions when the range is short, else by walking
// the handle's list.
template <typename Fn>
void forOverlapping(Cache& c, int32_t handle, uint64_t position, uint64_t end, Fn fn) {
  if (static_cast<size_t>(handle) >= c.owners.size() || end <= position) return;
  Owner& o = c.owners[static_cast<size_t>(handle)];
  if (o.count == 0) return;
  uint64_t first = position < kPageSize ? 0 : (position - kPageSize + kAlign) / kAlign * kAlign;
  if ((end - first) / kAlign < o.count) {
    for (uint64_t p = first; p < end; p += kAlign) {
      uint32_t s = find(c, handle, p);
      if (s != kNone) fn(s);
    }
  } else {
    for (uint32_t s = o.head; s != kNone;) {
      uint32_t next = c.pages[s].ownNext;
      const Page& p = c.pages[s];
      if (p.position < end && p.position + kPageSize > position) fn(s);
      s = next;
    }
  }
}

/* ---- write-back ---- */

size_t writeLength(const Page& p) {
  if (p.made) return kPageSize;
  size_t n = kPageSize;
  while (n > p.fileBytes && p.data[n - 1] == 0) --n;
  return n;
}

void markWritten(Cache& c, Page& p, size_t length) {
  p.dirty = p.made = false;
  p.fileBytes = static_cast<uint16_t>(std::max<size_t>(p.fileBytes, length));
  --c.dirtyPages;
  ++c.writes;
}

// The dirty pages of a file of records around the dirty page s, s among
// them, into c.run in position order.
void collectRun(Cache& c, uint32_t s) {
  const int32_t handle = c.pages[s].handle;
  uint64_t first = c.pages[s].position;
  for (; first >= kPageSize; first -= kPageSize) {
    uint32_t o = find(c, handle, first - kPageSize);
    if (o == kNone || !c.pages[o].dirty) break;
  }
  c.run.clear();
  for (uint64_t at = first;; at += kPageSize) {
    uint32_t o = find(c, handle, at);
    if (o == kNone || !c.pages[o].dirty) break;
    c.run.push_back(o);
  }
}

// Writes c.run (see "Files of records"): its bytes gathered into writes of
// at most kRunBytes, each but the last cut back to a record boundary; a
// page is clean once all of it is written.  A page written short (the end
// of the file) ends a write, as nothing of the run is meant to follow it.
bool writeRun(Cache& c, int fd, const Owner& o, int* error) {
  size_t i = 0;       // first page of c.run not yet written whole
  uint64_t from = 0;  // first byte not yet written
  while (i < c.run.size()) {
    from = std::max(from, c.pages[c.run[i]].position);
    c.staging.clear();
    size_t j = i;
    bool shortPage = false;
    for (; j < c.run.size() && !shortPage; ++j) {
      const Page& p = c.pages[c.run[j]];
      size_t length = writeLength(p), skip = static_cast<size_t>(from > p.position ? from - p.position : 0);
      if (j > i && c.staging.size() + length > kRunBytes) break;
      c.staging.insert(c.staging.end(), p.data.get() + skip, p.data.get() + length);
      shortPage = length < kPageSize;
    }
    uint64_t end = from + c.staging.size();
    if (j < c.run.size() && !shortPage && end > o.recordsAt) {
      uint64_t boundary = o.recordsAt + (end - o.recordsAt) / o.recordBytes * o.recordBytes;
      if (boundary > from) end = boundary;
    }
    if (!io::writeAll(fd, c.staging.data(), static_cast<size_t>(end - from), from, error)) return false;
    for (; i < j; ++i) {
      Page& p = c.pages[c.run[i]];
      size_t length = writeLength(p);
      if (p.position + length > end) break;
      markWritten(c, p, length);
    }
    from = end;
  }
  return true;
}

// Writes the dirty page s; in a file of records, with the run of dirty
// pages it belongs to.
bool writeBack(Cache& c, uint32_t s, int* error) {
  Page& p = c.pages[s];
  int fd = io::descriptorOf(p.handle);
  if (fd < 0) {
    *error = EBADF;
    return false;
  }
  const Owner& o = ownerOf(c, p.handle);
  if (o.recordBytes != 0) {
    collectRun(c, s);
    return writeRun(c, fd, o, error);
  }
  size_t length = writeLength(p);
  if (!io::writeAll(fd, p.data.get(), length, p.position, error)) return false;
  markWritten(c, p, length);
  return true;
}

bool writeBackAll(Cache& c, int32_t handle, int* error) {
  collect(c, handle, &c.scratch);
  auto clean = std::remove_if(c.scratch.begin(), c.scratch.end(),
                              [&](uint32_t s) { return !c.pages[s].dirty; });
  c.scratch.erase(clean, c.scratch.end());
  // Made pages first, by position; then changed pages in the order of
  // their changes (see "Order of a flush").  A file of records goes in
  // position order, run by run.
  const bool records = ownerOf(c, handle).recordBytes != 0;
  std::sort(c.scratch.begin(), c.scratch.end(), [&](uint32_t a, uint32_t b) {
    const Page& x = c.pages[a];
    const Page& y = c.pages[b];
    if (records) return x.position < y.position;
    if (x.made != y.made) return x.made;
    return x.made ? x.position < y.position : x.dirtiedAt < y.dirtiedAt;
  });
  // The first failure ends the flush: a page written after one that could
  // not be would break the order the flush promises.
  for (uint32_t s : c.scratch) {
    int e = 0;
    if (c.pages[s].dirty && !writeBack(c, s, &e)) {
      *error = e;
      io::setFileError(e);
      return false;
    }
  }
  return true;
}

/* ---- slot supply ---- */

bool grow(Cache& c) {
  uint32_t s;
  if (!c.bareSlots.empty()) {
    s = c.bareSlots.back();
    c.bareSlots.pop_back();
  } else {
    if (c.pages.size() >= kNone - 1) return false;
    try {
      c.marks.emplace_back();
    } catch (...) {
      return false;
    }
    try {
      c.pages.emplace_back();
    } catch (...) {
      c.marks.pop_back();
      return false;
    }
    s = static_cast<uint32_t>(c.pages.size() - 1);
  }
  c.pages[s].data.reset(new (std::nothrow) uint8_t[kPageSize]);
  c.marks[s].data = c.pages[s].data.get();
  if (!c.pages[s].data) {
    c.bareSlots.push_back(s);
    return false;
  }
  ++c.buffers;
  c.freeSlots.push_back(s);
  return true;
}

// Evicts the first unpinned page at or after the hand not used since the
// hand last passed it, into the free slots; the hand clears the marks it
// passes.  A dirty page is written first; one whose write fails is kept,
// marked used, and the hand goes on.  On false, *error is 0 when every
// page is pinned, else the write failure.
bool evictOne(Cache& c, int* error) {
  *error = 0;
  int failures = 0;
  const size_t slots = c.pages.size();
  // Two rounds clear every mark; a third finds the page whose mark went
  // first, unless every page is pinned or cannot be written.
  for (size_t steps = 3 * slots; steps > 0 && slots > 0; --steps) {
    uint32_t s = c.hand;
    c.hand = static_cast<uint32_t>((c.hand + 1) % slots);
    Page& p = c.pages[s];
    Mark& m = c.marks[s];
    if (p.handle == 0 || m.pins != 0) continue;
    if (m.used) {
      m.used = false;
      continue;
    }
    int e = 0;
    if (!p.dirty || writeBack(c, s, &e)) {
      forget(c, s);
      ++c.evictions;
      return true;
    }
    io::setFileError(e);
    *error = e;
    m.used = true;
    if (++failures >= kEvictionWriteTries) return false;
  }
  return false;
}

uint32_t takeSlot(Cache& c, int* error) {
  if (c.freeSlots.empty()) {
    bool ok;
    if (c.buffers < c.limitPages) {
      ok = grow(c);
      if (!ok) *error = ENOMEM;
    } else {
      ok = evictOne(c, error);
      if (!ok && *error == 0) {  // all pinned: go past the bound
        ok = grow(c);
        if (!ok) *error = ENOMEM;
      }
    }
    if (!ok) return kNone;
  }
  uint32_t s = c.freeSlots.back();
  c.freeSlots.pop_back();
  return s;
}

void shrink(Cache& c) {
  while (c.buffers > c.limitPages) {
    int error = 0;
    if (c.freeSlots.empty() && !evictOne(c, &error)) return;
    uint32_t s = c.freeSlots.back();
    c.freeSlots.pop_back();
    c.pages[s].data.reset();
    c.marks[s].data = nullptr;
    c.bareSlots.push_back(s);
    --c.buffers;
  }
}

/* ---- the page services ---- */

uint8_t* failPage(int code) {
  io::setFileError(code);
  return nullptr;
}

uint8_t* getPage(int32_t handle, uint64_t position, size_t size, Kind kind) {
  Guard guard(ioMutex());
  Cache& c = cache();
  if (handle <= 0) return failPage(EBADF);
  if (size != kPageSize || position % kAlign != 0 || position > kMaxPosition) return failPage(EINVAL);
  if (kind != Kind::Read && !io::isWritable(handle)) return failPage(EBADF);

  // A cached page means an open handle (closing forgets its pages), so a
  // read hit needs nothing of the file table.
  uint32_t s = find(c, handle, position);
  int fd = s != kNone ? 0 : io::descriptorOf(handle);
  if (fd < 0) return failPage(EBADF);
  if (s != kNone) {
    uint8_t* data = c.marks[s].data;
    if (kind != Kind::Read) {
      Page& p = c.pages[s];
      if (kind == Kind::New) {
        std::memset(data, 0, kPageSize);
        p.made = true;
      }
      if (!p.dirty) {
        p.dirty = true;
        p.dirtiedAt = ++c.dirtySerial;
        ++c.dirtyPages;
      }
    }
    c.marks[s].used = true;
    remember(c, s);
    ++c.hits;
    return data;
  }

  // Overlapping neighbours go first, written back when dirty.
  for (int side = 0; side < 2; ++side) {
    if (side == 0 && position < kAlign) continue;
    uint32_t o = find(c, handle, side == 0 ? position - kAlign : position + kAlign);
    if (o == kNone) continue;
    int e = 0;
    if (c.pages[o].dirty && !writeBack(c, o, &e)) return failPage(e);
    forget(c, o);
  }

  int error = 0;
  s = takeSlot(c, &error);
  if (s == kNone) return failPage(error);
  Page& p = c.pages[s];
  size_t got = 0;
  if (kind == Kind::New) {
    std::memset(p.data.get(), 0, kPageSize);
  } else {
    if (!io::readAll(fd, p.data.get(), kPageSize, position, &got, &error) || got == 0) {
      c.freeSlots.push_back(s);
      return failPage(got == 0 && error == 0 ? ENODATA : error);
    }
    std::memset(p.data.get() + got, 0, kPageSize - got);
  }
  if (!c.index.insert(handle, position, s)) {
    c.freeSlots.push_back(s);
    return failPage(ENOMEM);
  }
  p.handle = handle;
  p.position = position;
  p.fileBytes = static_cast<uint16_t>(got);
  p.made = kind == Kind::New;
  p.dirty = kind != Kind::Read;
  if (p.dirty) {
    p.dirtiedAt = ++c.dirtySerial;
    ++c.dirtyPages;
  }
  c.marks[s].used = true;
  ownLink(c, s);
  remember(c, s);
  ++c.misses;
  return p.data.get();
}

uint8_t* pcRead(int32_t handle, uint64_t position, size_t size) {
  return getPage(handle, position, size, Kind::Read);
}

uint8_t* pcUpdate(int32_t handle, uint64_t position, size_t size) {
  return getPage(handle, position, size, Kind::Update);
}

uint8_t* pcNew(int32_t handle, uint64_t position, size_t size) {
  return getPage(handle, position, size, Kind::New);
}

int32_t pcFlush(int32_t handle, int32_t mode) {
  Guard guard(ioMutex());
  int fd = io::descriptorOf(handle);
  if (fd < 0 || (mode != 0 && mode != 1)) {
    io::setFileError(fd < 0 ? EBADF : EINVAL);
    return -1;
  }
  int error = 0;
  bool ok = writeBackAll(cache(), handle, &error);
  if (mode == 1) {
    int rc;
    do {
      rc = syscalls().syncData(fd);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) {
      io::setFileError(errno);
      ok = false;
    }
  }
  return ok ? 0 : -1;
}

int32_t pcDrop(int32_t handle) {
  Guard guard(ioMutex());
  if (io::descriptorOf(handle) < 0) {
    io::setFileError(EBADF);
    return -1;
  }
  io::cacheForget(handle);
  return 0;
}

int32_t pcLastError(void) { return fileError.load(); }

void pcResetError(void) { fileError.store(0); }

// A program that ends without closing its files still gets its changes
// written; a forked child leaves the pages of its parent's files alone.
struct FlushAtExit {
  ~FlushAtExit() {
    Guard guard(ioMutex());
    Cache& c = cache();
    for (size_t h = 1; h < c.owners.size(); ++h) {
      int32_t handle = static_cast<int32_t>(h);
      int error = 0;
      if (c.owners[h].count > 0 && io::openedHere(handle)) writeBackAll(c, handle, &error);
    }
  }
} flushAtExit;

}  // namespace

/* ---- the hooks for the file unit ---- */

namespace io {

void setFileError(int code) { fileError.store(code != 0 ? code : EIO); }

bool cacheWriteBackRange(int32_t handle, uint64_t position, uint64_t length, int* error) {
  Guard guard(ioMutex());
  Cache& c = cache();
  bool ok = true;
  forOverlapping(c, handle, position, position + length, [&](uint32_t s) {
    int e = 0;
    if (c.pages[s].dirty && !writeBack(c, s, &e)) {
      if (ok) *error = e;
      ok = false;
    }
  });
  return ok;
}

bool cacheWriteBackBeyond(int32_t handle, uint64_t diskSize, int* error) {
  Guard guard(ioMutex());
  Cache& c = cache();
  collect(c, handle, &c.scratch);
  bool ok = true;
  for (uint32_t s : c.scratch) {
    const Page& p = c.pages[s];
    int e = 0;
    if (p.dirty && p.position + writeLength(p) > diskSize && !writeBack(c, s, &e)) {
      if (ok) *error = e;
      ok = false;
    }
  }
  return ok;
}

void cacheApplyWrite(int32_t handle, uint64_t position, const uint8_t* data, size_t length) {
  Guard guard(ioMutex());
  Cache& c = cache();
  uint64_t end = position + length;
  forOverlapping(c, handle, position, end, [&](uint32_t s) {
    Page& p = c.pages[s];
    uint64_t from = std::max(position, p.position);
    uint64_t to = std::min(end, p.position + kPageSize);
    std::memcpy(p.data.get() + (from - p.position), data + (from - position), to - from);
    p.fileBytes = static_cast<uint16_t>(std::max<uint64_t>(p.fileBytes, to - p.position));
  });
}

void cacheApplyTruncate(int32_t handle, uint64_t size) {
  Guard guard(ioMutex());
  Cache& c = cache();
  collect(c, handle, &c.scratch);
  for (uint32_t s : c.scratch) {
    Page& p = c.pages[s];
    if (p.position >= size) {
      forget(c, s);
    } else if (p.position + kPageSize > size) {
      size_t inside = static_cast<size_t>(size - p.position);
      std::memset(p.data.get() + inside, 0, kPageSize - inside);
      p.fileBytes = static_cast<uint16_t>(inside);
      p.made = false;
    } else {
      p.fileBytes = kPageSize;
    }
  }
}

bool cacheWriteBackAll(int32_t handle, int* error) {
  Guard guard(ioMutex());
  return writeBackAll(cache(), handle, error);
}

void cacheForget(int32_t handle) {
  Guard guard(ioMutex());
  Cache& c = cache();
  collect(c, handle, &c.scratch);
  for (uint32_t s : c.scratch) forget(c, s);
}

void cacheSetRecords(int32_t handle, uint64_t first, uint32_t length) {
  Guard guard(ioMutex());
  if (handle <= 0) return;
  Owner& o = ownerOf(cache(), handle);
  o.recordsAt = first;
  o.recordBytes = length;
}

}  // namespace io

/* ---- the C++ settings ---- */

void setPageCacheLimit(size_t bytes) {
  Guard guard(ioMutex());
  Cache& c = cache();
  c.limitPages = std::max(kMinPageCachePages, bytes / kPageSize);
  shrink(c);
}

size_t pageCacheLimit() {
  Guard guard(ioMutex());
  return cache().limitPages * kPageSize;
}

PageCacheStats pageCacheStats() {
  Guard guard(ioMutex());
  const Cache& c = cache();
  return PageCacheStats{c.hits, c.misses, c.evictions, c.writes, c.index.size(), c.dirtyPages};
}

void installPageCache(HostServices* s) {
  s->readPage = pcRead;
  s->updatePage = pcUpdate;
  s->newPage = pcNew;
  s->flushPages = pcFlush;
  s->dropPages = pcDrop;
  s->lastFileError = pcLastError;
  s->resetFileError = pcResetError;
}

}  // namespace zx::rt
