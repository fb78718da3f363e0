/*
** Pages of an .MDX file: taking one from the free list or from the end of
** the file, and putting one back on the free list.  The list is linked
** through the word at offset 4 of each free page; the header's free block
** count counts two blocks per page on it.
**
** A free list read from a damaged file could name the header, the tag
** table or a block beyond the file; handing such a page out would
** overwrite them, so a head that names no page is reported and the list
** dropped (its pages are lost to reuse, nothing else is).
**
** A page taken from the free list leaves the list on disk before it can
** be written: the header's free-list fields are written at once.  Written
** later (with the other headers, after the pages), a crash between would
** leave the file's free list running through a page that now belongs to a
** tree; this way a crash leaves at worst a page that is neither free nor
** used.  A read-only or unwritable bag never allocates.
**
** Layout of this file: AllocatePage, then FreePage.
*/
#include <string.h>

#include "error/assert.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* Block numbers stay below 2^23 so that page positions fit 32 bits. */
#define LAST_PAGE_BLOCK ((UINT32_MAX / MDX_BLOCK_SIZE) - MDX_PAGE_BLOCKS)

uint32_t AllocatePage(MdxFile* mdx) {
  const HostServices* host = zxHost();
  if (mdx->freeListHead != 0) {
    uint32_t block = mdx->freeListHead;
    if (block % MDX_PAGE_BLOCKS == 0 && block <= LAST_PAGE_BLOCK &&
        mdxPagePositionValid(mdx, (uint64_t)block * MDX_BLOCK_SIZE)) {
      uint8_t* page = host->updatePage(mdx->handle, (uint64_t)block * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
      if (page == NULL) return 0;
      uint8_t fields[8];
      lePut32(fields, leGet32(page + MDX_FREE_NEXT));
      lePut32(fields + 4, mdx->freeBlockCount >= MDX_PAGE_BLOCKS ? mdx->freeBlockCount - MDX_PAGE_BLOCKS : 0);
      if (!zxWriteAt(mdx->handle, MDX_HDR_FREE_HEAD, fields, sizeof fields)) return 0;
      memcpy(mdx->header + MDX_HDR_FREE_HEAD, fields, sizeof fields);
      mdx->freeListHead = leGet32(fields);
      mdx->freeBlockCount = leGet32(fields + 4);
      return block;
    }
    zxAssertInvalidPage();
    mdx->freeListHead = 0;
    mdx->freeBlockCount = 0;
    mdx->fHeaderDirty = 1;
  }
  uint32_t block = mdx->nextFreeBlock;
  if (block < MDX_FIRST_TAG_BLOCK || block % MDX_PAGE_BLOCKS != 0 || block > LAST_PAGE_BLOCK)
    return 0;
  uint8_t* page = host->newPage(mdx->handle, (uint64_t)block * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  if (page == NULL) return 0;
  mdx->nextFreeBlock += MDX_PAGE_BLOCKS;
  return block;
}

void FreePage(MdxFile* mdx, uint32_t block) {
  if (block % MDX_PAGE_BLOCKS != 0 || block > LAST_PAGE_BLOCK ||
      !mdxPagePositionValid(mdx, (uint64_t)block * MDX_BLOCK_SIZE)) {
    zxAssertInvalidPage();
    return;
  }
  uint8_t* page =
      zxHost()->updatePage(mdx->handle, (uint64_t)block * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  if (page == NULL) return;
  lePut32(page + MDX_FREE_NEXT, mdx->freeListHead);
  mdx->freeListHead = block;
  mdx->freeBlockCount += MDX_PAGE_BLOCKS;
  mdx->fHeaderDirty = 1;
}
