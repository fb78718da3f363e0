/*
** The .DBF file layout (dBASE III and IV): the 32-byte table header, the
** 32-byte field descriptors that follow it, the header terminator, the
** records and the end-of-file byte.  Every offset and length the DBF
** driver uses is named here; dbf_bytes.h reads and writes the numbers.
**
** Layout of this file:
**   1. table header
**   2. field descriptors
**   3. records and file end
**   4. limits the driver enforces
*/
#ifndef ZX_RUNTIME_DBF_DBF_FORMAT_H
#define ZX_RUNTIME_DBF_DBF_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace zx::rt::dbf {

/* 1. Table header, file bytes 0..31. */
constexpr size_t kHeaderSize = 32;           // bytes of the fixed header
constexpr size_t kHdrVersion = 0;            // 1 byte: version and memo bits
constexpr size_t kHdrYear = 1;               // 1 byte: year of last update - 1900
constexpr size_t kHdrMonth = 2;              // 1 byte: month 1..12
constexpr size_t kHdrDay = 3;                // 1 byte: day 1..31
constexpr size_t kHdrRecordCount = 4;        // 4 bytes LE: records in the table
constexpr size_t kHdrHeaderLength = 8;       // 2 bytes LE: bytes before record 1
constexpr size_t kHdrRecordLength = 10;      // 2 bytes LE: bytes per record, flag included
constexpr size_t kHdrTransaction = 14;       // 1 byte: incomplete transaction (dBASE IV)
constexpr size_t kHdrEncrypted = 15;         // 1 byte: encryption flag (dBASE IV)
constexpr size_t kHdrMultiUser = 16;         // 12 bytes: reserved for multi-user use
constexpr size_t kHdrMultiUserLength = 12;   // length of that area
constexpr size_t kHdrProductionIndex = 28;   // 1 byte: bit 0 = production .MDX exists
constexpr size_t kHdrLanguageDriver = 29;    // 1 byte: code page of the text

/* Version byte values read and written. */
constexpr uint8_t kVersionPlain = 0x03;      // dBASE III/IV, no memo
constexpr uint8_t kVersionMemo3 = 0x83;      // with a dBASE III-style memo file
constexpr uint8_t kVersionMemo4 = 0x8B;      // with a dBASE IV memo file
constexpr uint8_t kVersionMemoBit = 0x80;    // the table has a memo file
constexpr uint8_t kVersionMemo4Bit = 0x08;   // the memo file has the dBASE IV layout
constexpr uint8_t kVersionNumberMask = 0x07; // dBASE version number bits

constexpr uint8_t kLanguageDefault = 0x01;   // code page 437 (US MS-DOS)
constexpr uint8_t kLanguageAnsi = 0x57;      // Windows ANSI (1252): stored as the program has it

/* 2. Field descriptors, 32 bytes each, from file byte 32. */
constexpr size_t kFieldDescSize = 32;        // bytes per descriptor
constexpr size_t kFldName = 0;               // 11 bytes: name, NUL-padded
constexpr size_t kFldNameSize = 11;          // room for the name with its NUL
constexpr size_t kFldType = 11;              // 1 byte: 'C', 'N', 'F', 'D', 'L', 'M'
constexpr size_t kFldLength = 16;            // 1 byte: bytes in the record
constexpr size_t kFldDecimals = 17;          // 1 byte: digits after the point
constexpr size_t kFldProductionTag = 31;     // 1 byte: field has a tag in the production .MDX

constexpr uint8_t kHeaderTerminator = 0x0D;  // ends the descriptor array

/* 3. Records follow the header; each starts with the delete flag. */
constexpr uint8_t kRecordActive = ' ';       // delete flag of a live record
constexpr uint8_t kRecordDeleted = '*';      // delete flag of a deleted record
constexpr uint8_t kEndOfFile = 0x1A;         // after the last record

/* 4. Limits. */
constexpr uint32_t kMaxFields = 255;         // descriptors in one table
constexpr uint32_t kMaxNameLength = 10;      // characters of a field name
constexpr uint32_t kMaxCharLength = 254;     // C fields created here
constexpr uint32_t kMaxCharLengthRead = 255; // C fields accepted from other writers
constexpr uint32_t kMaxNumLength = 20;       // N and F fields
constexpr uint32_t kMaxDecimals = 15;        // digits after the point, created here
constexpr uint32_t kMaxDecimalsRead = 18;    // the same, accepted from other writers
constexpr uint32_t kDateLength = 8;          // D fields: YYYYMMDD
constexpr uint32_t kLogicalLength = 1;       // L fields
constexpr uint32_t kMemoLength = 10;         // M fields: block number digits
constexpr uint32_t kMaxRecordLength = 65535; // the 16-bit record length field

}  // namespace zx::rt::dbf

#endif
