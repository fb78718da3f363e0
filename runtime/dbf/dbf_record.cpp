/*
** Records: loading a record into the buffer (and the phantom record),
** writing a changed buffer back, appending, deleting and recalling,
** whole-buffer access, flush, pack and zap.
**
** Layout of this file:
**   1. helpers: positions, character-set conversion, the header count
**   2. loading and the phantom record
**   3. writing
**   4. record methods
**   5. flush, pack, zap
*/
#include <algorithm>
#include <cstring>

#include "runtime/dbf/dbf_bytes.h"
#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_internal.h"
#include "runtime/io_cache.h"

namespace zx::rt::dbf {

/* 1. Helpers. */

uint64_t recordPosition(WorkArea* lpa, uint32_t recno) {
  return lpa->headerLength + static_cast<uint64_t>(recno - 1) * lpa->recordLength;
}

int32_t resolvePending(WorkArea* lpa) {
  if (lpa->lpdbriPending == nullptr) return 0;
  return SELF_ResolveRelation(lpa);
}

int32_t checkWritable(WorkArea* lpa, const char* what) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (lpa->fReadOnly)
    return raise(lpa, DBF_ERR_READONLY, std::string("the table is open read-only; ") + what + " refused");
  return 0;
}

// The record count as the header on disk has it; other processes append.
int32_t refreshCount(WorkArea* lpa) {
  if (!lpa->fShared || !isOpen(lpa)) return 0;
  uint8_t bytes[4];
  if (!readAt(lpa->tableHandle, DBF_HDR_RECORD_COUNT, bytes, sizeof bytes))
    return raise(lpa, DBF_ERR_READ, "cannot read the record count from the header", 23,
                 static_cast<uint32_t>(lastSystemError()));
  uint32_t count = getLe32(bytes);
  int64_t size = fileSize(lpa->tableHandle);
  // A count the file cannot hold belongs to a writer still busy; keep what the file has.
  if (size >= lpa->headerLength) {
    uint64_t room = (static_cast<uint64_t>(size) - lpa->headerLength) / lpa->recordLength;
    if (count > room) count = static_cast<uint32_t>(room);
  }
  lpa->recordCount = count;
  putLe32(lpa->tableHeader + DBF_HDR_RECORD_COUNT, count);
  putLe32(state(lpa)->diskHeader + DBF_HDR_RECORD_COUNT, count);
  return 0;
}

namespace {

// Records per window: 64 KiB of them, at least one.
uint32_t windowRecords(WorkArea* lpa) {
  constexpr size_t kWindowBytes = 64 * 1024;
  return static_cast<uint32_t>(std::max<size_t>(1, kWindowBytes / lpa->recordLength));
}

uint8_t* windowRecord(WorkArea* lpa, uint32_t recno) {
  DbfState* st = state(lpa);
  return st->window.data() + static_cast<size_t>(recno - st->windowFirst) * lpa->recordLength;
}

bool inWindow(const DbfState* st, uint32_t recno) {
  return st->windowCount > 0 && recno >= st->windowFirst && recno - st->windowFirst < st->windowCount;
}

// The records waiting in the window, with the end-of-file byte after the
// last, in one write.  The count in the header follows (writeHeaderSlot).
int32_t writePending(WorkArea* lpa) {
  DbfState* st = state(lpa);
  if (lpa->fShared || lpa->recordCount <= st->diskCount) return 0;
  uint32_t from = st->diskCount + 1, to = lpa->recordCount;
  if (!inWindow(st, from) || !inWindow(st, to)) {  // counted records written directly, as a copy's are
    st->diskCount = to;
    return 0;
  }
  uint8_t* first = windowRecord(lpa, from);
  size_t length = static_cast<size_t>(to - from + 1) * lpa->recordLength;
  first[length] = DBF_END_OF_FILE;
  if (writeAt(lpa->tableHandle, recordPosition(lpa, from), first, length + 1)) {
    st->diskCount = to;
    return 0;
  }
  // A full disk or a file-size limit: the records go one at a time as far
  // as they can, and the header counts those that reached the file, so
  // that they can be read (a crash cannot lose them either).  The others
  // keep waiting; the error is reported.
  int err = lastSystemError();
  uint32_t written = st->diskCount;
  while (written < to && writeAt(lpa->tableHandle, recordPosition(lpa, written + 1),
                                 windowRecord(lpa, written + 1), lpa->recordLength))
    ++written;
  if (written > st->diskCount) {
    const uint32_t count = lpa->recordCount;
    st->diskCount = written;
    lpa->recordCount = written;
    if (SELF_WriteTableHeader(lpa) == 0) std::memcpy(st->diskHeader, lpa->tableHeader, DBF_HEADER_SIZE);
    lpa->recordCount = count;
  }
  return raise(lpa, DBF_ERR_WRITE, "records " + std::to_string(written + 1) + " to " + std::to_string(to) +
                                       " cannot be written", 0, static_cast<uint32_t>(err));
}

}  // namespace

int32_t flushPending(WorkArea* lpa) {
  if (!isOpen(lpa) || lpa->fShared || lpa->recordCount <= state(lpa)->diskCount) return 0;
  return writeHeaderSlot(lpa);
}

int32_t writeHeaderSlot(WorkArea* lpa) {
  int32_t r = writePending(lpa);
  if (r != 0) return r;
  r = SELF_WriteTableHeader(lpa);
  if (r == 0 && isOpen(lpa)) std::memcpy(state(lpa)->diskHeader, lpa->tableHeader, DBF_HEADER_SIZE);
  return r;
}

int32_t writeHeaderNow(WorkArea* lpa) {
  if (!lpa->fShared || lpa->fHeaderLock || lpa->fFileLock) return writeHeaderSlot(lpa);
  // Shared: the count on disk may have grown; write under the header byte.
  if (SELF_HeaderLock(lpa, 0) != 0) return 0;  // busy: the appends already wrote their counts
  int32_t r = refreshCount(lpa);
  if (r == 0) r = writeHeaderSlot(lpa);
  SELF_HeaderLock(lpa, 1);
  return r;
}

namespace {

void fromTable(WorkArea* lpa, uint8_t* buffer) {
  DbfState* st = state(lpa);
  if (!st->convert) return;
  uint8_t language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  for (uint32_t i = 0; i < lpa->fieldCount; ++i) {
    const FieldInfo& f = lpa->fields[i];
    if (f.type != FIELD_TYPE_CHARACTER) continue;
    char* p = reinterpret_cast<char*>(buffer + f.offset);
    hs()->textFromTable(p, p, f.length, language);
  }
}

// The bytes to store for the buffer: fields left as loaded keep their
// original bytes, changed character fields are converted to the table's set.
void toTable(WorkArea* lpa, std::vector<uint8_t>* out) {
  DbfState* st = state(lpa);
  out->assign(lpa->recordBuffer, lpa->recordBuffer + lpa->recordLength);
  if (!st->convert) return;
  bool snapshot = st->snapshotValid && st->snapshotRecno == lpa->recno;
  uint8_t language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  for (uint32_t i = 0; i < lpa->fieldCount; ++i) {
    const FieldInfo& f = lpa->fields[i];
    if (f.type != FIELD_TYPE_CHARACTER) continue;
    uint8_t* dst = out->data() + f.offset;
    if (snapshot && std::memcmp(lpa->recordBuffer + f.offset, st->loaded.data() + f.offset, f.length) == 0) {
      std::memcpy(dst, st->raw.data() + f.offset, f.length);
    } else {
      char* p = reinterpret_cast<char*>(dst);
      hs()->textToTable(p, p, f.length, language);
    }
  }
}

void takeSnapshot(WorkArea* lpa, const std::vector<uint8_t>& raw) {
  DbfState* st = state(lpa);
  st->raw = raw;
  st->loaded.assign(lpa->recordBuffer, lpa->recordBuffer + lpa->recordLength);
  st->snapshotValid = true;
  st->snapshotRecno = lpa->recno;
}

}  // namespace

void blankRecord(WorkArea* lpa) {
  std::memset(lpa->recordBuffer, ' ', lpa->recordLength);
}

/* 2. Loading. */

namespace {

// A jump of an exclusive table (a seek, a walk in key order) reads its
// record through the page cache, in the pages at multiples of the page
// size that hold it, so that records met again cost no read.  The file
// services keep those pages current with the driver's direct writes and
// truncations.  A page the cache cannot give is read directly.
bool readThroughPages(WorkArea* lpa, uint32_t recno, uint8_t* out) {
  uint64_t position = recordPosition(lpa, recno);
  size_t left = lpa->recordLength;
  while (left > 0) {
    uint64_t page = position / HOST_PAGE_SIZE * HOST_PAGE_SIZE;
    const uint8_t* bytes = hs()->readPage(lpa->tableHandle, page, HOST_PAGE_SIZE);
    if (bytes == nullptr) return readAt(lpa->tableHandle, position, out, left);
    size_t at = static_cast<size_t>(position - page), n = std::min<size_t>(left, HOST_PAGE_SIZE - at);
    std::memcpy(out, bytes + at, n);
    out += n;
    position += n;
    left -= n;
  }
  return true;
}

// The window of an exclusive table moves to start at record first; what
// waits in it goes to the file first.  False when the read failed;
// *reported when the failure was raised already.
bool moveWindow(WorkArea* lpa, uint32_t first, int32_t* reported) {
  DbfState* st = state(lpa);
  if ((*reported = flushPending(lpa)) != 0) return false;
  uint32_t per = windowRecords(lpa);
  uint32_t n = std::min(per, lpa->recordCount - first + 1);
  st->window.resize(static_cast<size_t>(per) * lpa->recordLength + 1);
  st->windowCount = 0;
  if (!readAt(lpa->tableHandle, recordPosition(lpa, first), st->window.data(),
              static_cast<size_t>(n) * lpa->recordLength))
    return false;
  st->windowFirst = first;
  st->windowCount = n;
  return true;
}

// An exclusive table has no other writer: during a scan (each record next
// to the one before) records are read a window at a time in the direction
// of travel and served from memory; a jump reads its one record (records
// waiting to be written are always in the window).  Every write of this
// driver updates the window (writeRecord) or drops it (pack, zap).  False
// when the read failed; *reported when the failure was raised already.
bool readExclusive(WorkArea* lpa, uint32_t recno, uint8_t* out, int32_t* reported) {
  DbfState* st = state(lpa);
  const uint32_t length = lpa->recordLength;
  uint32_t previous = st->lastRead;
  st->lastRead = recno;
  if (inWindow(st, recno)) {
    std::memcpy(out, windowRecord(lpa, recno), length);
    return true;
  }
  bool forward = recno == previous + 1, backward = recno + 1 == previous;
  if (!forward && !backward) return readThroughPages(lpa, recno, out);
  uint32_t per = windowRecords(lpa);
  if (!moveWindow(lpa, !backward ? recno : recno > per ? recno - per + 1 : 1, reported)) return false;
  std::memcpy(out, windowRecord(lpa, recno), length);
  return true;
}

}  // namespace

int32_t loadRecord(WorkArea* lpa, uint32_t recno) {
  DbfState* st = state(lpa);
  std::vector<uint8_t>& raw = st->io;
  raw.resize(lpa->recordLength);
  int32_t reported = 0;
  bool read = lpa->fShared ? readAt(lpa->tableHandle, recordPosition(lpa, recno), raw.data(), lpa->recordLength)
                           : readExclusive(lpa, recno, raw.data(), &reported);
  if (reported != 0) return reported;
  if (!read) {
    int err = lastSystemError();
    return raise(lpa, DBF_ERR_READ, "record " + std::to_string(recno) + " cannot be read in full", 23,
                 static_cast<uint32_t>(err));
  }
  std::memcpy(lpa->recordBuffer, raw.data(), lpa->recordLength);
  fromTable(lpa, lpa->recordBuffer);
  lpa->recno = recno;
  takeSnapshot(lpa, raw);
  lpa->fBufferLoaded = 1;
  lpa->fRecordExists = 1;
  lpa->fDeleted = lpa->recordBuffer[0] == DBF_RECORD_DELETED ? 1 : 0;
  return 0;
}

int32_t readRecords(WorkArea* lpa, uint32_t first, uint32_t count, uint8_t* out) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (lpa->fShared || first < 1 || count > lpa->recordCount || first > lpa->recordCount - count + 1)
    return raise(lpa, DBF_ERR_ARGUMENT, "records " + std::to_string(first) + " to " +
                                            std::to_string(static_cast<uint64_t>(first) + count - 1) +
                                            " cannot be read as a block");
  DbfState* st = state(lpa);
  const size_t length = lpa->recordLength;
  while (count > 0) {
    uint32_t n;
    if (inWindow(st, first)) {
      n = std::min(count, st->windowFirst + st->windowCount - first);
      std::memcpy(out, windowRecord(lpa, first), n * length);
    } else if (first <= st->diskCount) {
      // Records the file holds go straight into out, in one read, up to
      // the window or the records waiting in it: the window holds the
      // same bytes for the others (every write changes both).
      n = std::min(count, st->diskCount - first + 1);
      if (st->windowCount > 0 && st->windowFirst > first) n = std::min(n, st->windowFirst - first);
      if (!readAt(lpa->tableHandle, recordPosition(lpa, first), out, n * length))
        return raise(lpa, DBF_ERR_READ, "records " + std::to_string(first) + " to " +
                                            std::to_string(static_cast<uint64_t>(first) + n - 1) +
                                            " cannot be read in full", 23,
                     static_cast<uint32_t>(lastSystemError()));
    } else {
      int32_t reported = 0;
      if (!moveWindow(lpa, first, &reported)) {
        if (reported != 0) return reported;
        return raise(lpa, DBF_ERR_READ, "record " + std::to_string(first) + " cannot be read in full", 23,
                     static_cast<uint32_t>(lastSystemError()));
      }
      continue;
    }
    out += n * length;
    first += n;
    count -= n;
  }
  st->lastRead = first - 1;
  return 0;
}

int32_t readRecordList(WorkArea* lpa, const uint32_t* recnos, uint32_t count, uint8_t* out) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  DbfState* st = state(lpa);
  const size_t length = lpa->recordLength;
  // Records at random places cost a trip to memory each.  The pages of the
  // next few are looked up, and their bytes asked for ahead, before the
  // first of them is copied, so that those trips overlap.  A page stays
  // valid for the 16 page requests after it (the page cache's pinned
  // pages); kAhead records take at most two requests each.
  constexpr uint32_t kAhead = 6;
  // A table larger than the page cache cannot stay in it: a walk in key
  // order would only push out the pages of others (the index it walks
  // among them) to read a page per record.  Its records are read one each,
  // past the cache, as a shared table's are.
  const bool past = recordPosition(lpa, lpa->recordCount + 1) > pageCacheLimit();
  struct Ahead {
    const uint8_t* bytes;  // the record in its page; null: copy it now
    uint8_t* out;
  } ahead[kAhead];
  uint32_t queued = 0, copied = 0;  // records taken into ahead, and copied from it
  auto copyOldest = [&] {
    const Ahead& a = ahead[copied++ % kAhead];
    if (a.bytes != nullptr) std::memcpy(a.out, a.bytes, length);
  };
  for (uint32_t k = 0; k < count; ++k, out += length) {
    uint32_t recno = recnos[k];
    if (lpa->fShared || recno < 1 || recno > lpa->recordCount)
      return raise(lpa, DBF_ERR_ARGUMENT, "record " + std::to_string(recno) + " cannot be read in a list");
    if (queued - copied == kAhead) copyOldest();
    Ahead& slot = ahead[queued++ % kAhead];
    slot = {nullptr, out};
    uint64_t position = recordPosition(lpa, recno);
    uint64_t page = position / HOST_PAGE_SIZE * HOST_PAGE_SIZE;
    if (inWindow(st, recno)) {
      std::memcpy(out, windowRecord(lpa, recno), length);
    } else if (past) {
      if (!readAt(lpa->tableHandle, position, out, length))
        return raise(lpa, DBF_ERR_READ, "record " + std::to_string(recno) + " cannot be read in full", 23,
                     static_cast<uint32_t>(lastSystemError()));
    } else if (position + length <= page + HOST_PAGE_SIZE &&
               (slot.bytes = hs()->readPage(lpa->tableHandle, page, HOST_PAGE_SIZE)) != nullptr) {
      slot.bytes += position - page;
      __builtin_prefetch(slot.bytes);
      __builtin_prefetch(slot.bytes + length - 1);
    } else if (!readThroughPages(lpa, recno, out)) {
      return raise(lpa, DBF_ERR_READ, "record " + std::to_string(recno) + " cannot be read in full", 23,
                   static_cast<uint32_t>(lastSystemError()));
    }
  }
  while (copied < queued) copyOldest();
  if (count > 0) st->lastRead = recnos[count - 1];
  return 0;
}

int32_t goTo(WorkArea* lpa, uint32_t recno) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = 0;
  lpa->fHotBuffer = 0;
  lpa->fNewRecord = 0;
  if (recno >= 1 && recno <= lpa->recordCount) {
    r = loadRecord(lpa, recno);
    if (r != 0) recno = 0;
  } else {
    recno = 0;
  }
  if (recno == 0) {
    lpa->recno = lpa->recordCount + 1;
    blankRecord(lpa);
    state(lpa)->snapshotValid = false;
    lpa->fBufferLoaded = 1;
    lpa->fRecordExists = 0;
    lpa->fDeleted = 0;
  }
  lpa->fEof = lpa->fRecordExists ? 0 : 1;
  lpa->fBof = lpa->recordCount == 0 ? 1 : 0;
  lpa->fFound = 0;
  syncChildren(lpa);
  return r;
}

int32_t ensureLoaded(WorkArea* lpa) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = resolvePending(lpa);
  if (r != 0) return r;
  if (lpa->fBufferLoaded) return 0;
  if (lpa->recno >= 1 && lpa->recno <= lpa->recordCount) return loadRecord(lpa, lpa->recno);
  blankRecord(lpa);
  lpa->fBufferLoaded = 1;
  return 0;
}

/* 3. Writing. */

namespace {

// Most pages a record changed in the page cache may span: every one of
// them is taken before any is changed, and all must stay valid meanwhile
// (the cache keeps the last 16 it returned).
constexpr size_t kMostRecordPages = 8;

// An exclusive table's record that the file holds is changed in the page
// cache, in the pages readThroughPages reads: a record changed or read
// again costs no system call, and the changed pages reach the file at the
// flush or close, or earlier when the cache needs their room, in runs by
// position and each record whole (the cache knows the records' layout,
// see fillArea).  False, with nothing changed, when a page cannot be had
// or the record spans too many pages: it is then written at once.
bool writeThroughPages(WorkArea* lpa, uint32_t recno, const uint8_t* bytes) {
  const uint64_t position = recordPosition(lpa, recno);
  const uint64_t first = position / HOST_PAGE_SIZE * HOST_PAGE_SIZE;
  const size_t count = static_cast<size_t>((position + lpa->recordLength - first + HOST_PAGE_SIZE - 1) / HOST_PAGE_SIZE);
  if (count > kMostRecordPages) return false;
  uint8_t* pages[kMostRecordPages];
  for (size_t i = 0; i < count; ++i)
    if ((pages[i] = hs()->updatePage(lpa->tableHandle, first + i * HOST_PAGE_SIZE, HOST_PAGE_SIZE)) == nullptr)
      return false;
  size_t at = static_cast<size_t>(position - first), done = 0;
  for (size_t i = 0; done < lpa->recordLength; ++i, at = 0) {
    size_t n = std::min<size_t>(lpa->recordLength - done, HOST_PAGE_SIZE - at);
    std::memcpy(pages[i] + at, bytes + done, n);
    done += n;
  }
  return true;
}

// Whether the record's memo fields name other blocks than the file's copy
// does (or the file's copy is not known).  Such a record is written at
// once: a memo driver frees the blocks the record named before as soon as
// the commit returns, and the file must never name freed blocks.
bool namesOtherMemos(WorkArea* lpa, const std::vector<uint8_t>& bytes) {
  if (!lpa->fHasMemo) return false;
  const DbfState* st = state(lpa);
  if (!st->snapshotValid || st->snapshotRecno != lpa->recno) return true;
  for (uint32_t i = 0; i < lpa->fieldCount; ++i) {
    const FieldInfo& f = lpa->fields[i];
    if (f.type == FIELD_TYPE_MEMO && std::memcmp(bytes.data() + f.offset, st->raw.data() + f.offset, f.length) != 0)
      return true;
  }
  return false;
}

}  // namespace

// A record still waiting in the window (appended, not yet written) is
// changed there; another record of an exclusive table in the page cache
// (writeThroughPages) unless it names other memos; a shared table's
// record is written at once.
int32_t writeRecord(WorkArea* lpa) {
  DbfState* st = state(lpa);
  std::vector<uint8_t>& out = st->io;
  toTable(lpa, &out);
  bool waiting = !lpa->fShared && lpa->recno > st->diskCount;
  bool cached = !waiting && !lpa->fShared && !namesOtherMemos(lpa, out) &&
                writeThroughPages(lpa, lpa->recno, out.data());
  if (!waiting && !cached &&
      !writeAt(lpa->tableHandle, recordPosition(lpa, lpa->recno), out.data(), out.size()))
    return raise(lpa, DBF_ERR_WRITE, "record " + std::to_string(lpa->recno) + " cannot be written", 0,
                 static_cast<uint32_t>(lastSystemError()));
  takeSnapshot(lpa, out);
  st->modified = true;
  if (!lpa->fShared && inWindow(st, lpa->recno)) std::memcpy(windowRecord(lpa, lpa->recno), out.data(), out.size());
  return 0;
}

int32_t writeCachedRecords(WorkArea* lpa) {
  if (!isOpen(lpa) || lpa->fShared || lpa->fReadOnly || hs()->flushPages(lpa->tableHandle, 0) == 0) return 0;
  return raise(lpa, DBF_ERR_WRITE, "changed records cannot be written", 0,
               static_cast<uint32_t>(hs()->lastFileError()));
}

/* 4. Record methods. */

int32_t dbfCommitRecord(WorkArea* lpa) {
  if (!isOpen(lpa) || !lpa->fHotBuffer) return 0;
  if (lpa->fReadOnly) {
    lpa->fHotBuffer = 0;
    return raise(lpa, DBF_ERR_READONLY, "the table is open read-only; the changed record is not written");
  }
  int32_t r = writeRecord(lpa);
  if (r != 0) return r;
  lpa->fHotBuffer = 0;
  lpa->fNewRecord = 0;
  lpa->fDeleted = lpa->recordBuffer[0] == DBF_RECORD_DELETED ? 1 : 0;
  return 0;
}

bool holdsRecordLock(WorkArea* lpa, uint32_t recno) {
  if (!lpa->fShared || lpa->fFileLock) return true;
  for (uint32_t i = 0; i < lpa->lockCount; ++i)
    if (lpa->lockList[i] == recno) return true;
  return false;
}

int32_t dbfBeginEdit(WorkArea* lpa) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  if (lpa->fHotBuffer) return 0;
  if ((r = checkWritable(lpa, "the change is")) != 0) return r;
  if (!lpa->fRecordExists)
    return raise(lpa, DBF_ERR_NO_RECORD, "no current record (end of file); nothing can be changed");
  if (!holdsRecordLock(lpa, lpa->recno))
    return raise(lpa, DBF_ERR_NOT_LOCKED, "record " + std::to_string(lpa->recno) +
                                              " is not locked; a shared table is changed only under a lock");
  lpa->fHotBuffer = 1;
  return 0;
}

namespace {

// An exclusive table's append: the blank record joins the window at the
// end of the table and reaches the file with the others of its window, or
// at flush or close, the count right after (writePending).  A window full
// of waiting records is written first.
int32_t appendExclusive(WorkArea* lpa, uint32_t recno) {
  DbfState* st = state(lpa);
  const uint32_t per = windowRecords(lpa);
  bool atEnd = st->windowCount > 0 && st->windowFirst + st->windowCount == recno;
  if (atEnd && st->windowCount >= per) {
    int32_t r = flushPending(lpa);
    if (r != 0) return r;
    atEnd = false;
  }
  if (!atEnd) {  // nothing waits: waiting records are always at the end of the window
    st->window.resize(static_cast<size_t>(per) * lpa->recordLength + 1);
    st->windowFirst = recno;
    st->windowCount = 0;
  }
  std::memset(windowRecord(lpa, recno), DBF_RECORD_ACTIVE, lpa->recordLength);
  ++st->windowCount;
  lpa->recordCount = recno;
  st->modified = true;
  return 0;
}

// A shared table's append, under the append lock: the blank record and the
// end-of-file byte, then the header with the new count, so that other
// processes see the record at once.
int32_t appendShared(WorkArea* lpa, uint32_t recno, uint32_t locksBefore) {
  DbfState* st = state(lpa);
  int64_t sizeBefore = fileSize(lpa->tableHandle);
  std::vector<uint8_t>& bytes = st->io;
  bytes.assign(lpa->recordLength + 1, DBF_RECORD_ACTIVE);
  bytes[lpa->recordLength] = DBF_END_OF_FILE;
  bool ok = writeAt(lpa->tableHandle, recordPosition(lpa, recno), bytes.data(), bytes.size());
  int err = lastSystemError();
  int32_t r = 0;
  if (ok) {
    lpa->recordCount = recno;
    st->modified = true;
    // The count reaches the header at once, after the record: readers see
    // the record, and a crash cannot leave a count naming a record the
    // file lacks (only an uncounted record the next append overwrites).
    r = writeHeaderSlot(lpa);
    if (r != 0) {  // reported already; the record is taken back
      lpa->recordCount = recno - 1;
      ok = false;
    }
  }
  if (ok) {
    SELF_AppendLock(lpa, 1);
    return 0;
  }
  // Cut back whatever part of the record reached the file; the end-of-file
  // byte it may have covered is put back.  The file is cut while the append
  // lock is still held: once it goes, another process may append its own
  // record at this very place.
  uint64_t end = recordPosition(lpa, recno);
  if (sizeBefore >= 0) hs()->truncateFile(lpa->tableHandle, sizeBefore);
  uint8_t eof = DBF_END_OF_FILE, there = 0;
  if (sizeBefore > static_cast<int64_t>(end) && readAt(lpa->tableHandle, end, &there, 1) && there != DBF_END_OF_FILE)
    writeAt(lpa->tableHandle, end, &eof, 1);
  // The lock of the record that was not added would refuse others' appends.
  if (lpa->lockCount > locksBefore) {
    Item n{};
    hs()->putInteger(&n, recno);
    SELF_ReleaseLock(lpa, &n);
  }
  SELF_AppendLock(lpa, 1);
  if (r != 0) return r;
  return raise(lpa, DBF_ERR_WRITE, "record " + std::to_string(recno) + " cannot be appended", 0,
               static_cast<uint32_t>(err));
}

}  // namespace

int32_t dbfAppend(WorkArea* lpa, uint32_t releaseLocks) {
  int32_t r = checkWritable(lpa, "append");
  if (r != 0) return r;
  if ((r = SELF_CommitRecord(lpa)) != 0) return r;
  uint32_t recno = lpa->recordCount + 1;
  if (lpa->fShared) {
    if (releaseLocks && lpa->lockCount > 0 && (r = SELF_ReleaseLock(lpa, nullptr)) != 0) return r;
    uint32_t locksBefore = lpa->lockCount;
    if ((r = SELF_AppendLock(lpa, 0)) != 0) return r;
    recno = lpa->recordCount + 1;  // the lock read the count other processes left
    r = appendShared(lpa, recno, locksBefore);
  } else {
    r = appendExclusive(lpa, recno);
  }
  if (r != 0) return r;
  DbfState* st = state(lpa);
  lpa->recno = recno;
  blankRecord(lpa);
  st->io.assign(lpa->recordLength, DBF_RECORD_ACTIVE);
  takeSnapshot(lpa, st->io);
  lpa->fBufferLoaded = 1;
  lpa->fRecordExists = 1;
  lpa->fDeleted = 0;
  lpa->fEof = lpa->fBof = lpa->fFound = 0;
  lpa->fTop = lpa->fBottom = 0;
  lpa->fNewRecord = 1;
  lpa->fHotBuffer = 1;
  syncChildren(lpa);
  return 0;
}

namespace {

int32_t setDeleteFlag(WorkArea* lpa, uint8_t flag) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  if (!lpa->fRecordExists)
    return raise(lpa, DBF_ERR_NO_RECORD, "no current record (end of file); nothing to delete or recall");
  if (lpa->recordBuffer[0] == flag && !lpa->fHotBuffer) return checkWritable(lpa, "the change is");
  if (!lpa->fHotBuffer && (r = SELF_BeginEdit(lpa)) != 0) return r;
  lpa->recordBuffer[0] = flag;
  lpa->fDeleted = flag == DBF_RECORD_DELETED ? 1 : 0;
  return 0;
}

}  // namespace

int32_t dbfDeleteRecord(WorkArea* lpa) { return setDeleteFlag(lpa, DBF_RECORD_DELETED); }
int32_t dbfRecallRecord(WorkArea* lpa) { return setDeleteFlag(lpa, DBF_RECORD_ACTIVE); }

int32_t dbfIsDeleted(WorkArea* lpa, uint32_t* flag) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  *flag = lpa->fDeleted;
  return 0;
}

int32_t dbfGetRecord(WorkArea* lpa, uint8_t** buffer) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  *buffer = lpa->recordBuffer;
  return 0;
}

int32_t dbfPutRecord(WorkArea* lpa, const uint8_t* bytes) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  if (bytes == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "PutRecord without bytes");
  if (bytes[0] != DBF_RECORD_ACTIVE && bytes[0] != DBF_RECORD_DELETED)
    return raise(lpa, DBF_ERR_ARGUMENT, "PutRecord: the first byte must be ' ' or '*'");
  if (!lpa->fHotBuffer && (r = SELF_BeginEdit(lpa)) != 0) return r;
  std::memmove(lpa->recordBuffer, bytes, lpa->recordLength);
  lpa->fDeleted = bytes[0] == DBF_RECORD_DELETED ? 1 : 0;
  return 0;
}

int32_t dbfRefresh(WorkArea* lpa) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  if ((r = refreshCount(lpa)) != 0) return r;
  if (lpa->recno >= 1 && lpa->recno <= lpa->recordCount) return loadRecord(lpa, lpa->recno);
  return 0;
}

/* 5. Flush, pack, zap. */

int32_t dbfFlushArea(WorkArea* lpa) {
  if (!isOpen(lpa)) return 0;
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  if (lpa->fReadOnly) return 0;
  if ((r = writeCachedRecords(lpa)) != 0) return r;
  DbfState* st = state(lpa);
  if (lpa->fHeaderDirty || std::memcmp(lpa->tableHeader, st->diskHeader, DBF_HEADER_SIZE) != 0 ||
      (st->modified && !lpa->fShared)) {
    if ((r = writeHeaderNow(lpa)) != 0) return r;
  }
  if (hs()->commitFile(lpa->tableHandle) != 0)
    return raise(lpa, DBF_ERR_WRITE, "the table cannot be committed to disk", 0,
                 static_cast<uint32_t>(lastSystemError()));
  return 0;
}

namespace {

int32_t checkExclusive(WorkArea* lpa, const char* what) {
  int32_t r = checkWritable(lpa, what);
  if (r != 0) return r;
  if (lpa->fShared)
    return raise(lpa, DBF_ERR_EXCLUSIVE, std::string("the table is open shared; ") + what +
                                             " needs it opened exclusively");
  return 0;
}

// Truncates the file after record count and puts the end-of-file byte there.
int32_t cutFile(WorkArea* lpa, uint32_t count) {
  uint64_t end = recordPosition(lpa, count + 1);
  uint8_t eof = DBF_END_OF_FILE;
  if (hs()->truncateFile(lpa->tableHandle, static_cast<int64_t>(end)) != 0 ||
      !writeAt(lpa->tableHandle, end, &eof, 1))
    return raise(lpa, DBF_ERR_WRITE, "the table cannot be cut to " + std::to_string(count) + " records",
                 0, static_cast<uint32_t>(lastSystemError()));
  return 0;
}

}  // namespace

namespace {

// Writes blank records marked deleted over records from..to, in pieces of
// the buffer's size.
bool blankDeleted(WorkArea* lpa, uint32_t from, uint32_t to, std::vector<uint8_t>* buffer) {
  const uint32_t length = lpa->recordLength;
  const uint32_t per = static_cast<uint32_t>(buffer->size() / length);
  std::fill(buffer->begin(), buffer->end(), DBF_RECORD_ACTIVE);
  for (uint32_t i = 0; i < per; ++i) (*buffer)[static_cast<size_t>(i) * length] = DBF_RECORD_DELETED;
  for (uint32_t recno = from; recno <= to && recno != 0; recno += per) {
    uint32_t n = std::min(per, to - recno + 1);
    if (!writeAt(lpa->tableHandle, recordPosition(lpa, recno), buffer->data(), static_cast<size_t>(n) * length))
      return false;
  }
  return true;
}

}  // namespace

int32_t dbfPackTable(WorkArea* lpa) {
  int32_t r = checkExclusive(lpa, "pack");
  if (r != 0) return r;
  if ((r = SELF_CommitRecord(lpa)) != 0) return r;
  // The pack works on the file: the records waiting in the window and in
  // the page cache go there first.
  if ((r = flushPending(lpa)) != 0 || (r = writeCachedRecords(lpa)) != 0) return r;
  DbfState* st = state(lpa);
  st->modified = true;
  dropReadAhead(st);
  // Records move down in place, in chunks; the write position never passes
  // the read position, so the records still to be moved are never touched.
  const uint32_t length = lpa->recordLength;
  const uint32_t total = lpa->recordCount;
  const uint32_t perChunk = std::max<uint32_t>(1, (256u * 1024u) / length);
  std::vector<uint8_t> chunk(static_cast<size_t>(perChunk) * length);   // as read
  std::vector<uint8_t> packed(chunk.size());                             // its live records
  // A pack that stops leaves records 1..kept packed and the places kept+1..
  // first-1 holding copies of records moved down (or deleted ones): those
  // become deleted blanks, so every record is in the table once and another
  // pack finishes the work.  A chunk whose write failed is first put back
  // as it was read, as part of the write may have reached it.
  auto stop = [&](uint32_t kept, uint32_t first, uint32_t chunkRecords, int32_t reported) {
    bool mended = (chunkRecords == 0 ||
                   writeAt(lpa->tableHandle, recordPosition(lpa, first), chunk.data(),
                           static_cast<size_t>(chunkRecords) * length)) &&
                  blankDeleted(lpa, kept + 1, first - 1, &packed);
    if (!mended)
      raise(lpa, DBF_ERR_WRITE, "pack: the records from " + std::to_string(kept + 1) + " to " +
                                    std::to_string(first - 1) + " may hold copies of records moved down; "
                                    "delete them and pack again", 0, static_cast<uint32_t>(lastSystemError()));
    goTo(lpa, lpa->recordCount > 0 ? 1 : 0);
    return reported;
  };
  uint32_t kept = 0;
  for (uint32_t first = 1; first <= total; first += perChunk) {
    uint32_t n = std::min(perChunk, total - first + 1);
    if (!readAt(lpa->tableHandle, recordPosition(lpa, first), chunk.data(), static_cast<size_t>(n) * length))
      return stop(kept, first, 0,
                  raise(lpa, DBF_ERR_READ, "pack: records from " + std::to_string(first) + " cannot be read", 23,
                        static_cast<uint32_t>(lastSystemError())));
    uint32_t keptHere = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* rec = chunk.data() + static_cast<size_t>(i) * length;
      if (rec[0] == DBF_RECORD_DELETED) continue;
      std::memcpy(packed.data() + static_cast<size_t>(keptHere) * length, rec, length);
      ++keptHere;
    }
    bool moved = kept + 1 != first || keptHere != n;  // else the chunk is already in place
    if (keptHere > 0 && moved &&
        !writeAt(lpa->tableHandle, recordPosition(lpa, kept + 1), packed.data(),
                 static_cast<size_t>(keptHere) * length))
      return stop(kept, first, n,
                  raise(lpa, DBF_ERR_WRITE, "pack: records cannot be written", 0,
                        static_cast<uint32_t>(lastSystemError())));
    kept += keptHere;
  }
  // The count first, then the cut: until the file is cut, the records after
  // the new count are bytes past the last record, which every reader accepts.
  lpa->recordCount = kept;
  if ((r = writeHeaderSlot(lpa)) != 0) {
    lpa->recordCount = total;
    return stop(kept, total + 1, 0, r);
  }
  st->diskCount = kept;
  if ((r = cutFile(lpa, kept)) != 0) {
    goTo(lpa, kept > 0 ? 1 : 0);
    return r;
  }
  return goTo(lpa, kept > 0 ? 1 : 0);
}

int32_t dbfClearTable(WorkArea* lpa) {
  int32_t r = checkExclusive(lpa, "zap");
  if (r != 0) return r;
  if ((r = SELF_CommitRecord(lpa)) != 0) return r;
  // The count first: a header that cannot be written leaves every record,
  // and a file that cannot be cut is a table of no records with bytes after
  // its end.
  const uint32_t total = lpa->recordCount;
  lpa->recordCount = 0;
  if ((r = writeHeaderSlot(lpa)) != 0) {
    lpa->recordCount = total;
    return r;
  }
  state(lpa)->modified = true;
  state(lpa)->diskCount = 0;  // records waiting in the window are gone with the rest
  dropReadAhead(state(lpa));
  int32_t c = cutFile(lpa, 0);
  r = goTo(lpa, 0);
  return c != 0 ? c : r;
}

}  // namespace zx::rt::dbf
