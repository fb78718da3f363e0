/*
** The .DBT memo file: every offset, length and marker the memo code uses,
** and the memo routines shared by memo/dbt.cpp and memo/fields.cpp.
**
** File geometry: blocks of the header's block size (512 in files created
** here); block n starts at n * block size; block 0 holds the 24-byte header.
**
**   header     0  next free block (head of the free-run chain; = block count when empty)
**              4  0
**              8  base name of the table, 8 bytes, zero-padded
**             16  9th character of a longer name, else 0
**             17  0
**             18  0x0102
**             20  block size
**             22  0, 0
**   memo       0  FF FF      marks the dBASE IV layout
**              2  8          offset of the text in the block
**              4  text length + 8
**              8  text, no terminator
**   free run   0  first block of the next run (>= block count ends the chain)
**              4  size of the run in bytes
**
** A block that does not start with FF FF holds a dBASE III memo: text from
** the block's first byte up to the first 0x1A.
**
** A dBASE III memo file (the table's version byte without 0x08) uses only
** the next free block of the header (blocks of 512 bytes); each memo is its
** text and two 0x1A bytes, appended at the next free block; there is no
** free chain.
*/
#ifndef ZX_MEMO_DBT_FORMAT_H
#define ZX_MEMO_DBT_FORMAT_H

#include <stdint.h>

#include "host/host.h"
#include "host/dbf_format.h"

#define DBT_HEADER_SIZE 24u
#define DBT_OFF_NEXT_FREE 0u
#define DBT_OFF_ZERO 4u
#define DBT_OFF_NAME 8u
#define DBT_NAME_LENGTH 9u          /* 8 name bytes and the 9th character at 16 */
#define DBT_OFF_VERSION 18u
#define DBT_VERSION 0x0102u
#define DBT_OFF_BLOCK_SIZE 20u
#define DBT_BLOCK_SIZE 512u         /* every file created here; dBASE III files */

#define DBT_MEMO_MARK 0xFFFFu       /* first word of a dBASE IV memo block */
#define DBT_MEMO_HEADER_SIZE 8u     /* mark, text offset, length */
#define DBT_OFF_MEMO_MARK 0u
#define DBT_OFF_MEMO_TEXT 2u
#define DBT_OFF_MEMO_LENGTH 4u

#define DBT_RUN_HEADER_SIZE 8u
#define DBT_OFF_RUN_NEXT 0u
#define DBT_OFF_RUN_SIZE 4u

#define DBT_EOF_MARK 0x1Au          /* ends a dBASE III memo; first padding byte */
#define DBT3_END_LENGTH 2u         /* 0x1A bytes after a text written to a dBASE III file */
#define DBT_SCAN_SIZE 512u          /* piece read by the dBASE III length scan */
#define DBT_FIELD_DIGITS 10u        /* bytes of a memo field read for its block */

#define DBT_EXT ".DBT"

#ifdef __cplusplus
extern "C" {
#endif

/* The block size of the work area's header image (0 in a damaged header). */
uint32_t dbtBlockSize(WorkArea* lpa);

/* Fills the header image and block count of a newly created memo file
** for a table of the given base name. */
void dbtInitHeader(WorkArea* lpa, const char* baseName);

/* Stores a text of length > 0 (in the table's character set) in blocks
** that no memo uses, and gives in *newBlock the block the field is to hold.
** The field's memo, oldBlock (0 none), is left whole (see dbtNoteChange);
** it is only checked.  0, or a raise result with the file as it was: the
** header byte of a shared memo file cannot be had, the file is damaged, a
** write failed, or a dBASE III memo file is given a text it cannot hold. */
[[nodiscard]] int32_t dbtWriteMemo(WorkArea* lpa, uint32_t oldBlock, const char* text,
                                   uint32_t length, uint32_t* newBlock);

/* Notes that a memo field of the current record no longer holds oldBlock
** (0 none) and now holds newBlock (0 none).  A block that the record on
** disk may still name is returned to the free chain only once the record
** has been written (dbtRecordWritten); one written since the record was
** last written is returned at once. */
void dbtNoteChange(WorkArea* lpa, uint32_t oldBlock, uint32_t newBlock);

/* After every commit of the current record: when it was written (ok != 0)
** the memos its fields no longer hold go back to the free chain; when it
** was not, every block is kept until a later write succeeds. */
void dbtRecordWritten(WorkArea* lpa, int ok);

/* Forgets the replaced memos without freeing them (the table closes). */
void dbtForgetPending(WorkArea* lpa);

/* Raises error 1112 naming the memo file, with what is wrong. */
[[nodiscard]] int32_t dbtRaiseDamaged(WorkArea* lpa, const char* what);

/* Raises error 1112 naming the memo file: a read failed, with the
** system's error. */
[[nodiscard]] int32_t dbtRaiseUnreadable(WorkArea* lpa);

/* Raises error 1111 naming the memo file: a write failed, with the
** system's error. */
[[nodiscard]] int32_t dbtRaiseUnwritable(WorkArea* lpa, uint32_t systemCode);

/* Bytes in the memo file, or -1. */
int64_t dbtFileSize(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
