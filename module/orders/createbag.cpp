/*
** Making a bag available for a new tag: every open bag is closed, then the
** named file is opened when it exists (through AddBag, with all its tags)
** or created as an empty file of four blocks (header and empty tag table)
** and made the work area's only bag.  An existing file is never written
** over, also when it exists but cannot be opened.
**
** Layout of this file: CreateBag.
*/
#include <errno.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "orders/orders.h"

int32_t CreateBag(WorkArea* lpa, const char* bagPath, uint32_t production,
                  const char* tableBaseName) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return -1;
  /* A bag that could not be written back was reported: nothing is created
  ** on top of that failure. */
  int32_t closed = CloseAllBags(lpa);
  if (closed != 0) return closed;

  uint32_t mode = (lpa->fShared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE) |
                  (lpa->fReadOnly ? 0u : HOST_OPEN_READWRITE);
  PresetError(ZX_ERR_PRESET);
  int32_t handle = OpenWithDefaultExtension(bagPath, ZX_BAG_EXT, mode, &zxErrorInfo, zxTriedName);
  if (handle >= 0) {
    host->dropPages(handle);
    host->closeFile(handle);
    BagRequest request = {};
    request.bagName = host->symbolFromText(bagPath);
    return SELF_AddBag(lpa, &request);
  }

  /* The failed open is the expected answer for a new bag: it must not
  ** look like a page-cache failure to the steps that follow. */
  host->resetFileError();
  zxErrorInfo.driverCode = ZX_ERR_BAG_CREATE;
  /* A file that exists but cannot be opened (held by another process, no
  ** permission) is not created over: creating would empty it. */
  if (zxErrorInfo.systemCode != ENOENT) {
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, 0, zxTriedName,
                    "the order bag exists but cannot be opened; it is not created anew");
  }
  handle = OpenWithDefaultExtension(bagPath, ZX_BAG_EXT, HOST_OPEN_CREATE, &zxErrorInfo, zxTriedName);
  if (handle < 0) {
    host->resetFileError();
    return zxRaise(lpa, ZX_ERR_BAG_CREATE, 0, zxTriedName);
  }

  MdxFile* mdx = (MdxFile*)host->allocate(sizeof(MdxFile));
  uint8_t* image = (uint8_t*)host->allocate(MDX_NEW_FILE_SIZE);
  if (mdx != NULL) {
    mdx->handle = handle;
    mdx->bagPath = (char*)host->allocate(strlen(bagPath) + 1);
    mdx->openedName = (char*)host->allocate(strlen(zxTriedName) + 1);
  }
  int ok = mdx != NULL && image != NULL && mdx->bagPath != NULL && mdx->openedName != NULL;
  if (ok) {
    mdxNewFileImage(image, tableBaseName ? tableBaseName : "", production);
    ok = zxWriteAt(handle, 0, image, MDX_NEW_FILE_SIZE);
  }
  if (!ok) {
    /* Nothing half-made stays behind: the file goes back to empty. */
    host->truncateFile(handle, 0);
    host->free(image);
    if (mdx != NULL) {
      FreeBag(mdx);
    } else {
      host->closeFile(handle);
    }
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, 0, zxTriedName, "the new order bag could not be written");
  }
  strcpy(mdx->bagPath, bagPath);
  zxTakeFoundName(mdx->bagPath, zxTriedName);
  strcpy(mdx->openedName, zxTriedName);
  memcpy(mdx->header, image, MDX_HDR_KEPT);
  memcpy(mdx->tagTable, image + MDX_TAGTABLE_OFFSET, MDX_TAGTABLE_SIZE);
  host->free(image);
  mdx->ActiveTag = 0;
  mdx->fHeaderDirty = 1;
  mdx->isLocked = 0;
  mdx->fShared = lpa->fShared;
  mdx->fReadOnly = 0;
  mdx->blockSize = MDX_BLOCK_SIZE;
  mdx->nextFreeBlock = MDX_FIRST_TAG_BLOCK;
  mdx->freeListHead = 0;
  mdx->freeBlockCount = 0;
  mdx->fileBlocks = MDX_NEW_FILE_SIZE / MDX_BLOCK_SIZE;

  ext->bagList[ext->bagCount++] = mdx;
  ext->activeBag = 0;
  /* The error record still holds the first open's "no such file", which
  ** the next error raised (a 48th tag, a key refused) would carry as its
  ** system error. */
  memset(&zxErrorInfo, 0, sizeof zxErrorInfo);
  return 0;
}
