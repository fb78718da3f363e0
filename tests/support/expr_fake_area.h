/*
** A work area for expression tests: a fixed set of fields over a record
** buffer, decoded by its own small method table (FieldIndex, ReadField,
** RecordNumber, RecordCount, IsDeleted, Bof, Eof, Found, ReportError,
** CompileText and EvaluateBlock, the last two the runtime's entries).
** Memo texts are kept beside the buffer, one per record.  ReportError
** captures what it receives and returns a chosen status.
**
** Fields: NAME C(10), BORN D, AMOUNT N(12,2), QTY N(5), MARRIED L, NOTES M.
**
** Layout: the captured error, the fake area.
*/
#ifndef ZX_TESTS_SUPPORT_EXPR_FAKE_AREA_H
#define ZX_TESTS_SUPPORT_EXPR_FAKE_AREA_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace exprtest {

// What one ReportError call received.
struct ReportedError {
  std::string subsystem;    // "EXPR" for the language's errors
  uint32_t driverCode;      // EXPR_ERR_*
  uint32_t severity;        // 2
  std::string fileText;     // the table name, "" for none
  std::string description;  // the message
};

class FakeArea {
 public:
  explicit FakeArea(const char* alias = "PEOPLE");
  ~FakeArea();
  FakeArea(const FakeArea&) = delete;
  FakeArea& operator=(const FakeArea&) = delete;

  WorkArea* lpa() { return &area_; }

  // Writes one field of the record buffer in its .dbf form (text as it
  // would stand in the file; numbers right-aligned; dates YYYYMMDD).
  void set(const char* field, const std::string& text);
  void setMemo(const std::string& text) { memo_ = text; }
  // Fills every field: name, born (YYYYMMDD), amount, qty, married.
  void record(uint32_t recno, const std::string& name, const std::string& born, double amount,
              int qty, bool married);

  std::vector<ReportedError> errors;  // every ReportError call
  int32_t reportResult = -7;          // what ReportError returns
  int readFieldCalls = 0;             // ReadField calls
  int32_t failReadField = 0;          // non-zero: ReadField returns this
  uint32_t recno = 1;                 // RecordNumber
  uint32_t recordCount = 3;           // RecordCount
  uint32_t deleted = 0;               // IsDeleted
  uint32_t bof = 0;                   // Bof
  uint32_t eof = 0;                   // Eof
  uint32_t found = 0;                 // Found

 private:
  friend struct FakeMethods;
  WorkArea area_{};                         // what the language sees
  RddMethod methods_[RDD_METHOD_COUNT]{};   // its method table
  std::vector<FieldInfo> fields_;           // the descriptors
  std::vector<uint8_t> buffer_;             // the record
  std::string memo_;                        // NOTES of the record
};

}  // namespace exprtest

#endif
