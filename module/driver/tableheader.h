/*
** The table header the driver writes and the table information it answers
** itself: the production-index flag (byte 28) and the memo extension.
*/
#ifndef ZX_MEMO_TABLEHEADER_H
#define ZX_MEMO_TABLEHEADER_H

#include "host/host.h"

#define ZX_TABLE_INFO_MEMO_EXT 37u          /* no work area: the memo extension */
#define ZX_TABLE_INFO_SET_PRODUCTION 1005u  /* a production index exists */
#define ZX_TABLE_INFO_CLEAR_PRODUCTION 1006u /* it exists no more */

#endif
