/*
** Rebuild, pack, zap, sort and flush: the driver's RebuildOrders,
** PackTable, ClearTable, SortTable and FlushArea methods
** (driver/methods.h), and the bag step they use.
*/
#ifndef ZX_ORDERS_REBUILD_H
#define ZX_ORDERS_REBUILD_H

#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the bag file anew: header block (file end 4 + 4*T blocks, no
** free pages), the tag table with header pages 4, 6, ... in slot order,
** each tag's header with its new root page, and an empty root per tag.
** Every tag is left empty, dirty and without a position.  0, or -1 when
** memory ran out or a write failed. */
int32_t ResetBag(MdxFile* mdx);

#ifdef __cplusplus
}
#endif

#endif
