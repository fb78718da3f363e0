/*
** Questions about the table (TableInfo and the small query slots) and the
** order slots.  The DBF driver has no orders: order questions get empty
** answers, and requests that need an order are refused with a message
** that points to an index driver.
**
** Layout: table questions, order answers, order refusals.
*/
#include <cstring>

#include "runtime/dbf/dbf_bytes.h"
#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

namespace {

void putText(Item* out, const std::string& text) { hs()->putString(out, text.data(), text.size()); }

// Text longer than HOST_PATH_MAX - 1 bytes is cut there and still ends in a zero byte, so a
// caller's buffer of HOST_PATH_MAX bytes fits whatever the name is.
void copyText(char* buffer, const std::string& text) {
  size_t n = std::min<size_t>(text.size(), HOST_PATH_MAX - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// The header keeps the date as three single bytes. The year byte goes through DbfYearOfByte before
// the host turns the date into a day number. The callers check isOpen first and use 0 for a closed
// area.
int32_t lastUpdateOf(const uint8_t* header) {
  return hs()->julianFromDate(DbfYearOfByte(header[DBF_HDR_YEAR]), header[DBF_HDR_MONTH],
                              header[DBF_HDR_DAY]);
}

// Hands back what raise returns, so a method can refuse and leave in one statement; what becomes
// the start of the message.
int32_t noOrder(WorkArea* lpa, const std::string& what) {
  return raise(lpa, DBF_ERR_NO_ORDER, what + ": the DBF driver has no orders; open the table with an index driver such as ZELTIX");
}

}  // namespace

// A null argument gives -1 without a raised error, while an unknown code raises and leaves value
// as it was.
int32_t dbfTableInfo(WorkArea* lpa, uint32_t code, Item* value) {
  if (lpa == nullptr || value == nullptr) return -1;
  switch (code) {
    case TABLE_INFO_RECORD_COUNT: {
      // In a shared table others may have appended, so the count is refreshed first. The value is
      // stored even when that fails, and the returned status tells the caller whether to believe
      // it.
      int32_t r = refreshCount(lpa);
      hs()->putInteger(value, lpa->recordCount);
      return r;
    }
    case TABLE_INFO_LAST_UPDATE: hs()->putDate(value, isOpen(lpa) ? lastUpdateOf(lpa->tableHeader) : 0); return 0;
    case TABLE_INFO_HEADER_LENGTH: hs()->putInteger(value, lpa->headerLength); return 0;
    case TABLE_INFO_RECORD_LENGTH: hs()->putInteger(value, lpa->recordLength); return 0;
    case TABLE_INFO_TABLE_EXT: putText(value, ".dbf"); return 0;
    case TABLE_INFO_MEMO_EXT: putText(value, ".dbt"); return 0;
    case TABLE_INFO_BAG_EXT: putText(value, ""); return 0;
    case TABLE_INFO_SHARED: hs()->putLogical(value, lpa->fShared); return 0;
    case TABLE_INFO_READONLY: hs()->putLogical(value, lpa->fReadOnly); return 0;
    case 37: putText(value, ".dbt"); return 0;  // the memo extension under the driver's code
    // Faults in the header are the answer and not an error: the status is 0 either way, and an
    // empty text means none were found.
    case TABLE_INFO_VERIFY: putText(value, verifyTableHeader(lpa)); return 0;
    case TABLE_INFO_MEMO_BLOCK_SIZE: hs()->putInteger(value, 0); return 0;  // no memo file
    case TABLE_INFO_WRITE_RECORDS: {
      // An action and not a question: value stays untouched. The current record is committed
      // first, because that can add to what the next two steps write: the records waiting in the
      // window with their header, then the changed records in the page cache. The first failure
      // ends the sequence.
      int32_t r = SELF_CommitRecord(lpa);
      if (r == 0) r = flushPending(lpa);
      return r != 0 ? r : writeCachedRecords(lpa);
    }
    default:
      return raise(lpa, DBF_ERR_ARGUMENT, "TableInfo: unknown information code " + std::to_string(code));
  }
}

int32_t dbfAlias(WorkArea* lpa, char* buffer) {
  copyText(buffer, state(lpa) ? state(lpa)->alias : "");
  return 0;
}

int32_t dbfTableFileName(WorkArea* lpa, char* buffer) {
  copyText(buffer, tablePath(lpa));
  return 0;
}

// An area without a memo name gives an empty text, not an error.
int32_t dbfMemoFileName(WorkArea* lpa, char* buffer) {
  copyText(buffer, lpa->memoName ? hs()->symbolText(lpa->memoName) : "");
  return 0;
}

int32_t dbfLanguage(WorkArea* lpa, uint32_t* languageDriver) {
  *languageDriver = lpa->tableHeader[DBF_HDR_LANGUAGE];
  return 0;
}

int32_t dbfVersion(WorkArea* lpa, uint32_t* versionByte) {
  *versionByte = lpa->tableHeader[DBF_HDR_VERSION];
  return 0;
}

int32_t dbfLastUpdate(WorkArea* lpa, Item* out) {
  hs()->putDate(out, isOpen(lpa) ? lastUpdateOf(lpa->tableHeader) : 0);
  return 0;
}

int32_t dbfRecordSize(WorkArea* lpa, uint32_t* length) {
  *length = lpa->recordLength;
  return 0;
}

int32_t dbfHeaderSize(WorkArea* lpa, uint32_t* length) {
  *length = lpa->headerLength;
  return 0;
}

/* Order answers: there are none. */

int32_t dbfOrderQuery(WorkArea* lpa, uint32_t code, BagRequest* req) {
  if (req == nullptr) return -1;
  switch (code) {
    case ORDER_QUERY_GOTO_POSITION:  // a move, which no empty answer can stand for
      // Tested first, so that a closed area is reported as such and not as lacking an order.
      if (!isOpen(lpa)) return raiseNotOpen(lpa);
      return noOrder(lpa, "a key position needs a controlling order");
    // Each group answers with an empty value of its own type, so callers can read the result
    // without testing for orders first.
    case ORDER_QUERY_CONDITION: case ORDER_QUERY_KEY: case ORDER_QUERY_NAME:
    case ORDER_QUERY_BAG_PATH: case ORDER_QUERY_EXTENSION: case ORDER_QUERY_OPENED_NAME:
      hs()->putString(&req->result, "", 0);
      break;
    case ORDER_QUERY_DESCENDING: case ORDER_QUERY_HAS_FOR: case ORDER_QUERY_UNIQUE:
      hs()->putLogical(&req->result, 0);
      break;
    // Unlike TableInfo, a code not listed here is no error; it gets the number 0.
    default:
      hs()->putInteger(&req->result, 0);
      break;
  }
  return 0;
}

int32_t dbfOrderCount(WorkArea*, uint32_t* count) {
  *count = 0;
  return 0;
}

int32_t dbfSeekKey(WorkArea* lpa, SeekRequest*) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  // A refused seek still moves: record 0 is the phantom record, so the program does not stay on a
  // record that looks like a match. The move also commits pending changes, and if it fails its
  // status is returned in place of the missing-order error.
  int32_t r = SELF_MoveToRecord(lpa, 0);
  lpa->fFound = 0;
  return r != 0 ? r : noOrder(lpa, "seek without a controlling order");
}

// Only a request whose value is ITEM_NONE succeeds; a null request is refused like a real scope
// value.
int32_t dbfSetScope(WorkArea* lpa, ScopeRequest* req) {
  if (req != nullptr && req->value.type == ITEM_NONE) return 0;  // clearing a scope that cannot be set
  return noOrder(lpa, "a scope needs a controlling order");
}

int32_t dbfClearScope(WorkArea*) { return 0; }

int32_t dbfScopeInfo(WorkArea*, uint32_t, Item* out) {
  // A value the caller left in out is given back to the host, so that no old scope value is taken
  // for an answer.
  if (out != nullptr && out->type != ITEM_NONE) hs()->releaseValue(out);
  return 0;
}

int32_t dbfAddBag(WorkArea* lpa, BagRequest* req) {
  // The name serves the message only; without a request or a bag name it stays empty.
  std::string name = req && req->bagName ? hs()->symbolText(req->bagName) : "";
  return noOrder(lpa, "order bag " + name + " cannot be opened");
}

// No bag can have been added, so removing them succeeds with nothing to do.
int32_t dbfRemoveBags(WorkArea*, BagRequest*) { return 0; }

int32_t dbfFocusOrder(WorkArea* lpa, BagRequest* req) {
  if (req == nullptr) return -1;
  // Set before the order is looked at, so the result is an empty name even when the request is
  // then refused.
  hs()->putString(&req->result, "", 0);
  const Item& order = req->order;
  // Selecting no order is allowed and can be written as no value, a zero of either number kind, or
  // an empty string. Order 0 thus returns 0, while order 1 or a name is refused.
  if (order.type == ITEM_NONE) return 0;
  if ((order.type == ITEM_INTEGER || order.type == ITEM_LONG) && order.v.l == 0) return 0;
  if (order.type == ITEM_FLOAT && order.v.d == 0) return 0;
  if (order.type == ITEM_STRING && hs()->stringValueLength(&order) == 0) return 0;
  return noOrder(lpa, "no such order");
}

// Succeeds, so that code which rebuilds orders as a routine step also runs on a plain table.
int32_t dbfRebuildOrders(WorkArea*) { return 0; }

int32_t dbfCreateOrder(WorkArea* lpa, CreateRequest*) { return noOrder(lpa, "an order cannot be created"); }

int32_t dbfDeleteOrder(WorkArea* lpa, BagRequest*) { return noOrder(lpa, "no order can be deleted"); }

}  // namespace zx::rt::dbf
