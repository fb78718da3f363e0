/*
** The built-in DBF table driver, the parent of every stacked driver: the
** entry points the workspace needs to build a work area on it.
*/
#ifndef ZX_RUNTIME_DBF_DBF_H
#define ZX_RUNTIME_DBF_DBF_H

#include "host/host.h"

namespace zx::rt::dbf {

// Fills all 92 slots of table with the DBF driver's methods.
void fillMethods(RddMethod* table);
// The DBF driver's method table (filled once).
const RddMethod* methodTable();
// Bytes of a work area the DBF driver needs (the size its AreaSize gives).
uint32_t areaSize();

// Bulk reads, for the API's fetch of an exclusive table in record order.
// readRecords copies records first .. first + count - 1, as the file holds
// them (or as they wait in memory to be written), to out, count times the
// record length; it raises and returns the error for a shared table, a
// range the table lacks and a failed read.  The buffer and the current
// record stay as they were.
int32_t readRecords(WorkArea* lpa, uint32_t first, uint32_t count, uint8_t* out);
// The same for the records listed, in that order (a walk in key order).
int32_t readRecordList(WorkArea* lpa, const uint32_t* recnos, uint32_t count, uint8_t* out);
// The value of field f of the record bytes at record, as ReadField gives
// it from the record buffer (a memo field reads as ""; a memo driver reads
// its texts).
void decodeField(const ::FieldInfo& f, const uint8_t* record, Item* out);
// Parts of it for the fields that are not texts: the number of an N or F
// field (a whole number of an N field without decimals as a whole number,
// as the value it gives carries it), the Julian day of a D field (0: the
// empty date) and the flag of an L field.
double decodeNumber(const ::FieldInfo& f, const uint8_t* record);
int32_t decodeDate(const ::FieldInfo& f, const uint8_t* record);
bool decodeLogical(const ::FieldInfo& f, const uint8_t* record);

}  // namespace zx::rt::dbf

#endif
