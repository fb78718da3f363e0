/*
** What the file unit (files.cpp) and the page-cache unit (pagecache.cpp)
** need of each other.  Both keep their tables under one recursive mutex,
** since each calls into the other: closing a file flushes its pages, and
** writing back a page needs the file's descriptor.
**
** Layout: shared state, the file unit's side, the page cache's side.
*/
#ifndef ZX_RUNTIME_IO_INTERNAL_H
#define ZX_RUNTIME_IO_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zx::rt::io {

// Guards the handle table and the page cache.
std::recursive_mutex& ioMutex();

// Records a failure for the last-file-error service (an errno value).
void setFileError(int code);

/* The file unit, for the page cache. */
int descriptorOf(int32_t handle);     // OS descriptor of an open handle, or -1
bool isWritable(int32_t handle);      // opened read-write
bool openedHere(int32_t handle);      // opened by this process, not inherited through fork
bool writeAll(int fd, const uint8_t* data, size_t length, uint64_t position, int* error);
bool readAll(int fd, uint8_t* data, size_t length, uint64_t position, size_t* got, int* error);

/* The page cache, for the file unit.  Each returns false with *error set
** when a dirty page could not be written back. */
// Writes back the handle's dirty pages that overlap [position, position + length).
bool cacheWriteBackRange(int32_t handle, uint64_t position, uint64_t length, int* error);
// Writes back the handle's dirty pages that reach beyond diskSize.
bool cacheWriteBackBeyond(int32_t handle, uint64_t diskSize, int* error);
// A direct write went to disk: copy its bytes into the handle's cached pages.
void cacheApplyWrite(int32_t handle, uint64_t position, const uint8_t* data, size_t length);
// The file was cut (or grown) to size: forget or trim the pages past it.
void cacheApplyTruncate(int32_t handle, uint64_t size);
// Writes back every dirty page of the handle, in position order.
bool cacheWriteBackAll(int32_t handle, int* error);
// Forgets every page of the handle, dirty or not.
void cacheForget(int32_t handle);
// The handle's file holds records of length bytes from position first on:
// its dirty pages are written by position, a changed record always whole
// (see "Files of records" in pagecache.cpp).  Length 0 undoes it; a new
// handle starts without.
void cacheSetRecords(int32_t handle, uint64_t first, uint32_t length);

}  // namespace zx::rt::io

#endif
