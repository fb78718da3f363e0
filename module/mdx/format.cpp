/*
** The .MDX file format as the engine uses it: tag geometry, the values of
** a new file and of a new tag header, and loading the TagInfo and MdxFile
** fields that come from the file.  Offsets are those of mdx/mdx_format.h.
**
** Layout of this file:
**   1. tag geometry
**   2. TagInfo from a tag header
**   3. new file and new tag images
**   4. the file header copy
*/
#include <string.h>

#include "error/assert.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 1. Tag geometry. */
void mdxTagGeometry(uint32_t keyLength, uint32_t* itemLength, uint32_t* keysPerPage) {
  uint32_t item = (keyLength + 4 + 3) & ~3u;
  *itemLength = item;
  *keysPerPage = MDX_NODE_ITEM_ROOM / item;
}

/* The engine reads items and keys at offsets computed from these numbers;
** a damaged or foreign header that would put any of them outside a page
** is refused here rather than trusted. */
int32_t mdxTagHeaderUsable(const uint8_t* th) {
  char type = (char)th[MDX_TH_KEY_TYPE];
  uint32_t keyLength = leGet16(th + MDX_TH_KEY_LENGTH);
  uint32_t itemLength = leGet16(th + MDX_TH_ITEM_LENGTH);
  uint32_t keysPerPage = leGet16(th + MDX_TH_KEYS_PER_PAGE);
  if (type != 'C' && type != 'N' && type != 'F' && type != 'D') return 0;
  if (keyLength == 0 || keyLength > MDX_KEY_MAX) return 0;
  if ((type == 'N' || type == 'F') && keyLength < MDX_NUMERIC_KEY_LEN) return 0;
  if (type == 'D' && keyLength < MDX_DATE_KEY_LEN) return 0;
  if (itemLength < keyLength + 4) return 0;
  if (keysPerPage < 2) return 0;
  if (MDX_NODE_ITEMS + (uint64_t)keysPerPage * itemLength + 4 > MDX_PAGE_SIZE) return 0;
  return 1;
}

/* 2. TagInfo from a tag header. */
int32_t mdxTagInfoFromHeader(TagInfo* tag, const uint8_t* th) {
  if (!mdxTagHeaderUsable(th)) return -1;
  tag->fUnique = th[MDX_TH_UNIQUE] == 1;
  tag->fDescending = (th[MDX_TH_KEY_FORMAT] & MDX_KF_DESCENDING) != 0;
  tag->fHasCondition = th[MDX_TH_HAS_CONDITION];
  tag->keyType = (char)th[MDX_TH_KEY_TYPE];
  tag->keyLength = leGet16(th + MDX_TH_KEY_LENGTH);
  tag->itemLength = leGet16(th + MDX_TH_ITEM_LENGTH);
  tag->keysPerPage = leGet16(th + MDX_TH_KEYS_PER_PAGE);
  tag->halfKeysPerPage = tag->keysPerPage >> 1;
  tag->keyExpr = (const char*)th + MDX_TH_KEY_EXPR;
  /* A root block whose position does not fit 32 bits becomes position 0,
  ** which every search reports as an invalid page. */
  uint64_t root = (uint64_t)leGet32(th + MDX_TH_ROOT) * MDX_BLOCK_SIZE;
  tag->rootPosition = root > UINT32_MAX ? 0 : (uint32_t)root;
  tag->Top = 0;
  return 0;
}

/* 3. New file and new tag images. */
void mdxNewFileImage(uint8_t* image, const char* tableBaseName, uint32_t production) {
  memset(image, 0, MDX_NEW_FILE_SIZE);
  image[MDX_HDR_VERSION] = MDX_VERSION_NEW;
  /* The name field keeps a terminator: a longer base name is cut. */
  size_t n = strlen(tableBaseName);
  if (n > MDX_HDR_TABLE_NAME_LEN - 1) n = MDX_HDR_TABLE_NAME_LEN - 1;
  memcpy(image + MDX_HDR_TABLE_NAME, tableBaseName, n);
  lePut16(image + MDX_HDR_BLOCK_UNITS, MDX_BLOCK_UNITS_NEW);
  lePut16(image + MDX_HDR_PAGE_BYTES, MDX_PAGE_SIZE);
  image[MDX_HDR_PRODUCTION] = production ? 1 : 0;
  image[MDX_HDR_ENTRIES] = MDX_TAG_ENTRIES;
  lePut16(image + MDX_HDR_ENTRY_LEN, MDX_TAG_ENTRY_LEN);
  lePut32(image + MDX_HDR_NEXT_FREE, MDX_FIRST_TAG_BLOCK);
}

static void putText(uint8_t* field, const char* text, size_t max) {
  size_t n = text ? strlen(text) : 0;
  if (n > max) n = max;
  memcpy(field, text ? text : "", n);
  field[n] = 0;
}

void mdxNewTagHeader(uint8_t* th, char keyType, uint32_t keyLength, uint8_t keyFormat,
                     uint8_t unique, const char* keyExpr, const char* condition,
                     uint32_t rootBlock) {
  uint32_t itemLength, keysPerPage;
  mdxTagGeometry(keyLength, &itemLength, &keysPerPage);
  memset(th, 0, MDX_PAGE_SIZE);
  lePut32(th + MDX_TH_ROOT, rootBlock);
  lePut32(th + MDX_TH_BLOCKS_USED, MDX_TH_BLOCKS_NEW);
  th[MDX_TH_KEY_FORMAT] = keyFormat;
  th[MDX_TH_KEY_TYPE] = (uint8_t)keyType;
  lePut16(th + MDX_TH_KEY_LENGTH, (uint16_t)keyLength);
  lePut16(th + MDX_TH_KEYS_PER_PAGE, (uint16_t)keysPerPage);
  lePut16(th + MDX_TH_ITEM_LENGTH, (uint16_t)itemLength);
  th[MDX_TH_UNIQUE] = unique;
  putText(th + MDX_TH_KEY_EXPR, keyExpr, MDX_TH_KEY_EXPR_MAX);
  int hasCondition = condition != NULL && condition[0] != 0;
  th[MDX_TH_HAS_CONDITION] = hasCondition ? 1 : 0;
  putText(th + MDX_TH_CONDITION, hasCondition ? condition : "", MDX_TH_CONDITION_MAX);
  lePut32(th + MDX_TH_FIRST_PAGE, rootBlock);
  lePut32(th + MDX_TH_CHAIN_HEAD, rootBlock);
}

/* 4. The file header copy. */
int32_t mdxHeaderLoad(MdxFile* mdx) {
  if (leGet16(mdx->header + MDX_HDR_PAGE_BYTES) != MDX_PAGE_SIZE) return -1;
  mdx->blockSize = MDX_PAGE_SIZE / 2;
  mdx->nextFreeBlock = leGet32(mdx->header + MDX_HDR_NEXT_FREE);
  mdx->freeListHead = leGet32(mdx->header + MDX_HDR_FREE_HEAD);
  mdx->freeBlockCount = leGet32(mdx->header + MDX_HDR_FREE_COUNT);
  /* The next free block is where new pages go and the end every page
  ** position is checked against.  Past the file's end it would let
  ** positions beyond the file pass and size walk limits and the checker's
  ** page maps by a number up to 2^32: that is damage, reported.  Short of
  ** the file's end, new pages would be laid over the pages behind it,
  ** which a write-back cut short before its bag header leaves there (pages
  ** are written before the headers that count them, and a tag header may
  ** already name them); that is no damage and is not reported.  Either
  ** way the file's end, rounded up to a whole page, takes its place in the
  ** copy.  Opening writes nothing: the corrected number reaches the file
  ** with the first change that allocates a page (which marks the header
  ** dirty). */
  if (mdx->handle > 0) {
    int64_t size = zxHost()->seekFile(mdx->handle, 0, 2);
    if (size >= 0) {
      uint64_t end = ((uint64_t)size + MDX_PAGE_SIZE - 1) / MDX_PAGE_SIZE * MDX_PAGE_BLOCKS;
      if (end < MDX_FIRST_TAG_BLOCK) end = MDX_FIRST_TAG_BLOCK;
      if (end <= UINT32_MAX && mdx->nextFreeBlock > end) {
        zxAssertInvalidPage();
        mdx->nextFreeBlock = (uint32_t)end;
      } else if (end <= UINT32_MAX && mdx->nextFreeBlock < end) {
        mdx->nextFreeBlock = (uint32_t)end;
      }
    }
  }
  return 0;
}
