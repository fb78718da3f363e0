/*
** The .DBF file layout (dBASE III and IV), shared by the DBF parent driver
** in the runtime and the driver module, which both read and write table
** headers: the 32-byte table header, the 32-byte field descriptors that
** follow it, the header terminator, the records and the end-of-file byte.
** Every offset and length of the file is named here and nowhere else.
**
** The date of last update is stored as year - 1900 (126 for 2026), month
** and day.  Other writers store only the year's last two digits, so a
** year byte below 80 is read as 20xx.  Both header writers stamp the
** header through DbfStampHeader, so they cannot disagree on these bytes.
**
** Layout of this file:
**   1. table header
**   2. field descriptors
**   3. records and file end
**   4. limits the DBF driver enforces
**   5. the date of last update and the header stamp
*/
#ifndef ZX_HOST_DBF_FORMAT_H
#define ZX_HOST_DBF_FORMAT_H

#include <stdint.h>

/* 1. Table header, file bytes 0..31. */
#define DBF_HEADER_SIZE 32u            /* bytes of the fixed header */
#define DBF_HDR_VERSION 0u             /* 1 byte: version and memo bits */
#define DBF_HDR_YEAR 1u                /* 1 byte: year of last update - 1900 */
#define DBF_HDR_MONTH 2u               /* 1 byte: month 1..12 */
#define DBF_HDR_DAY 3u                 /* 1 byte: day 1..31 */
#define DBF_HDR_RECORD_COUNT 4u        /* 4 bytes LE: records in the table */
#define DBF_HDR_HEADER_LENGTH 8u       /* 2 bytes LE: bytes before record 1 */
#define DBF_HDR_RECORD_LENGTH 10u      /* 2 bytes LE: bytes per record, flag included */
#define DBF_HDR_TRANSACTION 14u        /* 1 byte: incomplete transaction (dBASE IV) */
#define DBF_HDR_ENCRYPTED 15u          /* 1 byte: encryption flag (dBASE IV) */
#define DBF_HDR_MULTI_USER 16u         /* 12 bytes: reserved for multi-user use */
#define DBF_HDR_MULTI_USER_LENGTH 12u  /* length of that area */
#define DBF_HDR_PRODUCTION 28u         /* 1 byte: DBF_PRODUCTION_BIT = production .MDX exists */
#define DBF_HDR_LANGUAGE 29u           /* 1 byte: language driver (code page of the text) */

#define DBF_PRODUCTION_BIT 0x01u       /* in DBF_HDR_PRODUCTION; the other bits are kept */

/* Version byte values read and written. */
#define DBF_VERSION_PLAIN 0x03u        /* dBASE III/IV, no memo */
#define DBF_VERSION_III_MEMO 0x83u     /* with a dBASE III-style memo file */
#define DBF_VERSION_IV_MEMO 0x8Bu      /* with a dBASE IV memo file */
#define DBF_VERSION_MEMO_BIT 0x80u     /* the table has a memo file */
#define DBF_VERSION_MEMO4_BIT 0x08u    /* the memo file has the dBASE IV layout */
#define DBF_VERSION_NUMBER_MASK 0x07u  /* dBASE version number bits */

#define DBF_LANGUAGE_DEFAULT 0x01u     /* code page 437 (US MS-DOS) */
#define DBF_LANGUAGE_ANSI 0x57u        /* Windows ANSI (1252): stored as the program has it */

/* 2. Field descriptors, 32 bytes each, from file byte 32. */
#define DBF_FIELD_DESC_SIZE 32u        /* bytes per descriptor */
#define DBF_FLD_NAME 0u                /* 11 bytes: name, NUL-padded */
#define DBF_FLD_NAME_SIZE 11u          /* room for the name with its NUL */
#define DBF_FLD_TYPE 11u               /* 1 byte: 'C', 'N', 'F', 'D', 'L', 'M' */
#define DBF_FLD_LENGTH 16u             /* 1 byte: bytes in the record */
#define DBF_FLD_DECIMALS 17u           /* 1 byte: digits after the point */
#define DBF_FLD_PRODUCTION_TAG 31u     /* 1 byte: field has a tag in the production .MDX */

#define DBF_HEADER_TERMINATOR 0x0Du    /* ends the descriptor array */

/* 3. Records follow the header; each starts with the delete flag. */
#define DBF_RECORD_ACTIVE ' '          /* delete flag of a live record */
#define DBF_RECORD_DELETED '*'         /* delete flag of a deleted record */
#define DBF_END_OF_FILE 0x1Au          /* after the last record */

/* 4. Limits. */
#define DBF_MAX_FIELDS 255u            /* descriptors in one table */
#define DBF_MAX_NAME_LENGTH 10u        /* characters of a field name */
#define DBF_MAX_CHAR_LENGTH 254u       /* C fields created here */
#define DBF_MAX_CHAR_LENGTH_READ 255u  /* C fields accepted from other writers */
#define DBF_MAX_NUM_LENGTH 20u         /* N and F fields */
#define DBF_MAX_DECIMALS 15u           /* digits after the point, created here */
#define DBF_MAX_DECIMALS_READ 18u      /* the same, accepted from other writers */
#define DBF_DATE_LENGTH 8u             /* D fields: YYYYMMDD */
#define DBF_LOGICAL_LENGTH 1u          /* L fields */
#define DBF_MEMO_LENGTH 10u            /* M fields: block number digits */
#define DBF_MAX_RECORD_LENGTH 65535u   /* the 16-bit record length field */

/* 5. The date of last update and the header stamp. */
#define DBF_YEAR_BASE 1900             /* the year byte counts from here */
#define DBF_TWO_DIGIT_LIMIT 80         /* year bytes below this are read as 20xx */

/* The year byte for a year: year - 1900, held within 0..255. */
static inline uint8_t DbfYearByte(int32_t year) {
  int32_t n = year - DBF_YEAR_BASE;
  return (uint8_t)(n < 0 ? 0 : n > 255 ? 255 : n);
}

/* The year a year byte stands for. */
static inline int32_t DbfYearOfByte(uint8_t stored) {
  return stored < DBF_TWO_DIGIT_LIMIT ? 2000 + stored : DBF_YEAR_BASE + stored;
}

/* Prepares a header copy for writing: the date of last update, the record
** count and both lengths, with the dBASE IV transaction, encryption and
** multi-user bytes cleared.  The version byte, the production flag and
** the language driver stay as they are. */
static inline void DbfStampHeader(uint8_t* header, int32_t year, int32_t month, int32_t day,
                                  uint32_t recordCount, uint32_t headerLength,
                                  uint32_t recordLength) {
  header[DBF_HDR_YEAR] = DbfYearByte(year);
  header[DBF_HDR_MONTH] = (uint8_t)month;
  header[DBF_HDR_DAY] = (uint8_t)day;
  for (uint32_t i = 0; i < 4; i++) header[DBF_HDR_RECORD_COUNT + i] = (uint8_t)(recordCount >> (8 * i));
  for (uint32_t i = 0; i < 2; i++) {
    header[DBF_HDR_HEADER_LENGTH + i] = (uint8_t)(headerLength >> (8 * i));
    header[DBF_HDR_RECORD_LENGTH + i] = (uint8_t)(recordLength >> (8 * i));
  }
  header[DBF_HDR_TRANSACTION] = 0;
  header[DBF_HDR_ENCRYPTED] = 0;
  for (uint32_t i = 0; i < DBF_HDR_MULTI_USER_LENGTH; i++) header[DBF_HDR_MULTI_USER + i] = 0;
}

#endif
