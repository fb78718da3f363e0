/*
** The .MDX multiple-index file, byte for byte.  Every offset, length and
** fixed value of the file lives here and nowhere else; code reads and
** writes the fields through util/le.h.
**
** The file is a run of 512-byte blocks.  Blocks 0..3 hold the file header
** (bytes 0..511) and the tag table (bytes 512..2047); every other 1024-byte
** page, named by the number of its first block, is a tag header, a node
** page of some tag, or a free page.
**
** Layout of this file:
**   1. geometry
**   2. file header
**   3. tag table entries
**   4. tag header page
**   5. node pages
**   6. free pages
*/
#ifndef ZX_MDX_MDX_FORMAT_H
#define ZX_MDX_MDX_FORMAT_H

/* 1. Geometry. */
#define MDX_BLOCK_SIZE 512u          /* bytes per block; positions count blocks */
#define MDX_PAGE_SIZE 1024u          /* bytes per page (two blocks) */
#define MDX_PAGE_BLOCKS 2u           /* blocks per page */
#define MDX_FIRST_TAG_BLOCK 4u       /* first block free for tags in a new file */
#define MDX_NEW_FILE_SIZE 2048u      /* header plus tag table */

/* 2. File header (bytes 0..511; the driver keeps bytes 0..47). */
#define MDX_HDR_VERSION 0            /* 1: 2 in a new file */
#define MDX_HDR_TABLE_NAME 4         /* 16: base name of the table, NUL-terminated */
#define MDX_HDR_TABLE_NAME_LEN 16u
#define MDX_HDR_BLOCK_UNITS 20       /* 2: block size in 512-byte units (2) */
#define MDX_HDR_PAGE_BYTES 22        /* 2: page size in bytes (1024) */
#define MDX_HDR_PRODUCTION 24        /* 1: 1 = production index of its table */
#define MDX_HDR_ENTRIES 25           /* 1: tag-table entries (48) */
#define MDX_HDR_ENTRY_LEN 26         /* 2: tag-table entry length (32) */
#define MDX_HDR_TAG_COUNT 28         /* 1: tags in use */
#define MDX_HDR_FLAG29 29            /* 1: written 0 at every write-back */
#define MDX_HDR_NEXT_FREE 32         /* 4: block at which the file ends */
#define MDX_HDR_FREE_HEAD 36         /* 4: first free page, 0 = none */
#define MDX_HDR_FREE_COUNT 40        /* 4: blocks on the free list, 2 per page */
#define MDX_HDR_KEPT 48u             /* header bytes the driver keeps in memory */
#define MDX_HDR_SIZE 512u            /* bytes of the header block */

#define MDX_VERSION_NEW 2            /* version byte of a new file */
#define MDX_BLOCK_UNITS_NEW 2        /* block size field of a new file */

/* 3. Tag table: 48 entries of 32 bytes from byte 512; entry 0 is the
** sentinel of the tag directory, entries 1..47 the tag slots. */
#define MDX_TAGTABLE_OFFSET 512u     /* file position of entry 0 */
#define MDX_TAGTABLE_SIZE 1536u      /* 48 entries */
#define MDX_TAG_ENTRIES 48u          /* entries in the table */
#define MDX_TAG_ENTRY_LEN 32u        /* bytes per entry */
#define MDX_MAX_TAGS 47u             /* tag slots 1..47 */
#define MDX_TE_HEADER_PAGE 0         /* 4: block of the tag header page */
#define MDX_TE_NAME 4                /* 11: tag name, NUL-terminated when shorter */
#define MDX_TE_NAME_LEN 11u
#define MDX_TE_KEY_FORMAT 15         /* 1: copy of the tag header's key format */
#define MDX_TE_LEFT 16               /* 1: left child slot, 0 = none */
#define MDX_TE_RIGHT 17              /* 1: right child slot; the sentinel's holds the root */
#define MDX_TE_PARENT 18             /* 1: parent slot, 0 = the sentinel */
#define MDX_TE_RESERVED19 19         /* 1: 0 */
#define MDX_TE_KEY_TYPE 20           /* 1: copy of the tag header's key type */

/* 4. Tag header page (1024 bytes). */
#define MDX_TH_ROOT 0                /* 4: block of the root node page */
#define MDX_TH_BLOCKS_USED 4         /* 4: blocks held by the tag's node pages */
#define MDX_TH_KEY_FORMAT 8          /* 1: MDX_KF_* bits */
#define MDX_TH_KEY_TYPE 9            /* 1: 'C', 'N', 'D' ('F' read as 'N') */
#define MDX_TH_KEY_LENGTH 12         /* 2: bytes per key */
#define MDX_TH_KEYS_PER_PAGE 14      /* 2: most keys a node page holds */
#define MDX_TH_RESERVED16 16         /* 2: 0 */
#define MDX_TH_ITEM_LENGTH 18        /* 2: key length + 4, rounded up to 4 */
#define MDX_TH_CHANGES 20            /* 1: change counter, raised per update lock */
#define MDX_TH_RESERVED21 21         /* 1: 0 */
#define MDX_TH_FLAG22 22             /* 1: written 0 at every write-back */
#define MDX_TH_UNIQUE 23             /* 1: 1 = unique tag */
#define MDX_TH_KEY_EXPR 24           /* 221: key expression, NUL-terminated */
#define MDX_TH_KEY_EXPR_MAX 220u     /* characters of it */
#define MDX_TH_HAS_CONDITION 245     /* 1: 1 = FOR condition present */
#define MDX_TH_HAS_KEYS 246          /* 1: 1 once a key was inserted, 0 when emptied */
#define MDX_TH_FIRST_PAGE 248        /* 4: first root page, never changed */
#define MDX_TH_CHAIN_HEAD 252        /* 4: page the engine allocated last */
#define MDX_TH_CONDITION 762         /* 262: FOR expression, NUL-terminated */
#define MDX_TH_CONDITION_MAX 261u    /* characters of it */
#define MDX_TH_BLOCKS_NEW 2u         /* blocks in use of a new tag */

#define MDX_KF_BASE 0x10             /* always set */
#define MDX_KF_DESCENDING 0x08       /* keys in descending order */
#define MDX_KF_UNIQUE 0x40           /* one entry per key */

/* 5. Node pages: a key count, a chain link, then items of item-length
** bytes, each a 32-bit number followed by the key.  Leaf items hold record
** numbers and end with a terminator item whose number is 0; branch items
** hold child blocks with the greatest key of the child's subtree, and item
** n names the rightmost child. */
#define MDX_NODE_COUNT 0             /* 4: key count n; searches use the low 16 bits */
#define MDX_NODE_CHAIN 4             /* 4: page allocated for the tag before this one */
#define MDX_NODE_ITEMS 8             /* first item */
#define MDX_NODE_ITEM_ROOM 1012u     /* bytes for items, setting keys per page */
#define MDX_ITEM_NUMBER 0            /* 4: record number or child block */
#define MDX_ITEM_KEY 4               /* the key follows the number */

/* 6. Free pages: linked through the node chain word. */
#define MDX_FREE_NEXT 4              /* 4: next free page, 0 = end */

/* Key encodings. */
#define MDX_NUMERIC_KEY_LEN 12u      /* BCD numeric key */
#define MDX_DATE_KEY_LEN 8u          /* IEEE double day number */
#define MDX_BCD_EXPONENT_BASE 0x34   /* exponent byte of a number with no integer digits */
#define MDX_BCD_MAX_DIGITS 20        /* digits a numeric key stores */
#define MDX_EMPTY_DATE_KEY 1e100     /* the empty date sorts after all dates */

#endif
