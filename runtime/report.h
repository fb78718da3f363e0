/*
** The host error system.  Drivers raise an ErrorInfo through the work
** area's ReportError slot (76); the parent's entry is rtReportError, which
** copies every field (texts included) into an ErrorRecord, hands it to the
** handler the program installed and returns the handler's answer.  The
** default handler keeps the record as the last error and returns -1, so
** that the failing method reports failure.
**
** Layout of this file:
**   0. the runtime's own error codes
**   1. the kept record and its readable text
**   2. handlers and the last error
**   3. raising from runtime code
**   4. the slot entry
*/
#ifndef ZX_RUNTIME_REPORT_H
#define ZX_RUNTIME_REPORT_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"

namespace zx::rt {

/* 0. Codes of the DBF driver (subsystem "DBF") and of the workspace and
** public API (subsystem "API").  docs/design/dbf.md lists them with examples. */
enum : uint32_t {
  DBF_ERR_OPEN = 2001,          // the table file cannot be opened
  DBF_ERR_CREATE = 2002,        // the table file cannot be created
  DBF_ERR_HEADER = 2003,        // damaged or unsupported table header
  DBF_ERR_READ = 2004,          // a read of the table file failed or came short
  DBF_ERR_WRITE = 2005,         // a write of the table file failed
  DBF_ERR_FIELD_DEF = 2006,     // bad field definition in a create request
  DBF_ERR_FIELD_NUMBER = 2007,  // no such field
  DBF_ERR_WIDTH = 2008,         // a value does not fit its field
  DBF_ERR_TYPE = 2009,          // a value of the wrong type for its field
  DBF_ERR_READONLY = 2010,      // the table is open read-only
  DBF_ERR_EXCLUSIVE = 2011,     // the operation needs exclusive use
  DBF_ERR_NOT_LOCKED = 2012,    // a shared record changed without its lock
  DBF_ERR_LOCK = 2013,          // a lock cannot be had
  DBF_ERR_NO_RECORD = 2014,     // no current record (end of file)
  DBF_ERR_NO_ORDER = 2015,      // orders need an index driver
  DBF_ERR_MEMO = 2016,          // memo texts need a memo driver
  DBF_ERR_EXPR_TYPE = 2017,     // an expression gives the wrong type
  DBF_ERR_RELATION = 2018,      // a relation that cannot be set
  DBF_ERR_ARGUMENT = 2019,      // a request the driver does not understand
  DBF_ERR_MEMORY = 2020,        // out of memory

  API_ERR_NO_TABLE = 3001,      // no table open in that work area
  API_ERR_ALIAS = 3002,         // no work area has that alias
  API_ERR_ALIAS_USED = 3003,    // the alias is already in use
  API_ERR_ALIAS_BAD = 3004,     // the alias is not a name
  API_ERR_FULL = 3005,          // every work area is in use
  API_ERR_DRIVER = 3006,        // the driver cannot be loaded or refused
  API_ERR_FIELD = 3007,         // no field of that name
  API_ERR_VALUE = 3008,         // a value of another kind was expected
  API_ERR_FAILED = 3009,        // a method failed without saying why
  API_ERR_AREA = 3010,          // a work-area number out of range
  API_ERR_EXISTS = 3011,        // a file of the new table is there already
  API_ERR_TEXT = 3012           // a text not UTF-8, or with a character the table's code page lacks
};

/* 1. One reported error, owning copies of its texts. */
struct ErrorRecord {
  std::string subsystem;     // "DBF", "MDX", "EXPR", "ZELTIX", "API", ...
  uint32_t driverCode = 0;   // the driver's error number
  uint32_t generalCode = 0;  // general error class, 0 = none
  uint32_t systemCode = 0;   // errno where one applies
  uint32_t severity = 0;     // 2 = error
  uint32_t flag1 = 0;        // first flag as received
  uint32_t flag2 = 0;        // second flag as received
  uint32_t marker48 = 0;     // 1 for errors raised by drivers
  uint32_t typeDetail = 0;   // type code behind a type error
  std::string fileText;      // the file, bag or table concerned
  std::string description;   // what is wrong, when the raiser said so
  uint32_t areaIndex = 0;    // work area that reported it, 0 = none
  uint32_t flags = 0;        // the ReportError call's flags argument
};

// "FILE: what is wrong (error CODE)": the file (when there is one), the
// description without the file in front (or else what the code means),
// the system's reason when the description does not give it, the code:
// "/x/a.dbf: cannot open the table: No such file or directory (error 2001)".
std::string errorText(const ErrorRecord& error);
// What a driver code means, "" when the subsystem and code are unknown.  A
// few codes of the driver module mean something else under one general code.
std::string describeErrorCode(const std::string& subsystem, uint32_t code, uint32_t generalCode = 0);
// What a general code means, "" when unknown.
std::string describeGeneralCode(uint32_t code);
// Lets another unit name its own codes (for example the expression language).
void registerErrorCode(const std::string& subsystem, uint32_t code, const std::string& text);

/* 2. Handlers.  The handler's result is what ReportError returns. */
using ErrorHandler = std::function<int32_t(const ErrorRecord&)>;
// Installs a handler; an empty one restores the default.  Returns the old one.
ErrorHandler setErrorHandler(ErrorHandler handler);
// The default handler's work: keep the record as the last error; -1.
int32_t keepLastError(const ErrorRecord& error);
// The last error kept, or nullptr.
const ErrorRecord* lastError();
void clearLastError();
// Number of errors reported since the program started (any handler).
uint64_t errorCount();

/* 3. Raising from runtime code: fills an ErrorInfo (severity 2, marker 1)
** and calls the work area's ReportError, or rtReportError when lpa is
** null. */
int32_t raiseError(WorkArea* lpa, const char* subsystem, uint32_t driverCode,
                   uint32_t generalCode, const std::string& file,
                   const std::string& description, uint32_t systemCode = 0);

}  // namespace zx::rt

/* 4. The ReportError slot entry of the parent driver. */
extern "C" int32_t rtReportError(WorkArea* lpa, ErrorInfo* error, uint32_t flags);

#endif
