/*
** The host error system: the ReportError slot entry, the readable text of
** an error, the table of code descriptions and the handler that decides
** what a reported error does.
**
** Layout of this file:
**   1. code descriptions (DBF, EXPR, API, general codes; others registered; the
**      driver module's from host/error_codes.h)
**   2. readable text
**   3. handlers, the last error, rtReportError
**   4. raising from runtime code
*/
#include "runtime/report.h"

#include <cstring>
#include <map>
#include <utility>

#include "host/error_codes.h"

namespace zx::rt {

namespace {

/* 1. Code descriptions. */
using CodeKey = std::pair<std::string, uint32_t>;

std::map<CodeKey, std::string>& codeTable() {
  static std::map<CodeKey, std::string> table = {
      // the DBF driver
      {{"DBF", DBF_ERR_OPEN}, "table cannot be opened"},
      {{"DBF", DBF_ERR_CREATE}, "table cannot be created"},
      {{"DBF", DBF_ERR_HEADER}, "damaged or unsupported table header"},
      {{"DBF", DBF_ERR_READ}, "table cannot be read"},
      {{"DBF", DBF_ERR_WRITE}, "table cannot be written"},
      {{"DBF", DBF_ERR_FIELD_DEF}, "bad field definition"},
      {{"DBF", DBF_ERR_FIELD_NUMBER}, "no such field"},
      {{"DBF", DBF_ERR_WIDTH}, "value does not fit its field"},
      {{"DBF", DBF_ERR_TYPE}, "value of the wrong type for its field"},
      {{"DBF", DBF_ERR_READONLY}, "table is open read-only"},
      {{"DBF", DBF_ERR_EXCLUSIVE}, "table must be opened exclusively"},
      {{"DBF", DBF_ERR_NOT_LOCKED}, "record is not locked"},
      {{"DBF", DBF_ERR_LOCK}, "lock cannot be had"},
      {{"DBF", DBF_ERR_NO_RECORD}, "no current record"},
      {{"DBF", DBF_ERR_NO_ORDER}, "orders need an index driver"},
      {{"DBF", DBF_ERR_MEMO}, "memo texts need a memo driver"},
      {{"DBF", DBF_ERR_EXPR_TYPE}, "expression gives the wrong type"},
      {{"DBF", DBF_ERR_RELATION}, "relation cannot be set"},
      {{"DBF", DBF_ERR_ARGUMENT}, "request not understood"},
      {{"DBF", DBF_ERR_MEMORY}, "out of memory"},
      // the expression language
      {{"EXPR", 4001}, "the text is not an expression"},
      {{"EXPR", 4002}, "no field of that name"},
      {{"EXPR", 4003}, "no function of that name"},
      {{"EXPR", 4004}, "a function called with too few or too many arguments"},
      {{"EXPR", 4005}, "an operand or argument of the wrong type"},
      {{"EXPR", 4006}, "no work area has that alias"},
      {{"EXPR", 4007}, "the expression is too long or too deeply nested"},
      {{"EXPR", 4008}, "a string result would be too long"},
      {{"EXPR", 4009}, "an argument out of its range"},
      {{"EXPR", 4010}, "division by zero"},
      {{"EXPR", 4011}, "a number or date outside what can be held"},
      {{"EXPR", 4012}, "a date that names no day"},
      {{"EXPR", 4013}, "not a block, or a block evaluated within itself"},
      {{"EXPR", 4014}, "a work-area method failed"},
      // workspace and API
      {{"API", API_ERR_NO_TABLE}, "no table open in the work area"},
      {{"API", API_ERR_ALIAS}, "no such alias"},
      {{"API", API_ERR_ALIAS_USED}, "alias already in use"},
      {{"API", API_ERR_ALIAS_BAD}, "alias is not a valid name"},
      {{"API", API_ERR_FULL}, "every work area is in use"},
      {{"API", API_ERR_DRIVER}, "driver cannot be loaded"},
      {{"API", API_ERR_FIELD}, "no such field"},
      {{"API", API_ERR_VALUE}, "value of another kind"},
      {{"API", API_ERR_FAILED}, "operation failed"},
      {{"API", API_ERR_AREA}, "work-area number out of range"},
      {{"API", API_ERR_EXISTS}, "file already exists"},
      {{"API", API_ERR_TEXT}, "text the table's code page cannot hold"},
  };
  return table;
}

}  // namespace

std::string describeErrorCode(const std::string& subsystem, uint32_t code, uint32_t generalCode) {
  auto& table = codeTable();
  auto it = table.find({subsystem, code});
  if (it != table.end()) return it->second;
  // The driver module's codes mean what its own table says.
  if (subsystem == ZX_ERROR_SUBSYSTEM || subsystem == ZX_MODULE_SUBSYSTEM) {
    const char* text = zxErrorText(code, generalCode);
    if (text != nullptr) return text;
  }
  return std::string();
}

void registerErrorCode(const std::string& subsystem, uint32_t code, const std::string& text) {
  codeTable()[{subsystem, code}] = text;
}

std::string describeGeneralCode(uint32_t code) {
  switch (code) {
    case ZX_GENERAL_CREATE: return "create error";
    case ZX_GENERAL_OPEN: return "open error";
    case ZX_GENERAL_READ: return "read error";
    case ZX_GENERAL_WRITE: return "write error";
    case ZX_GENERAL_DATATYPE: return "argument of the wrong type";
    case ZX_GENERAL_APPEND_LOCK: return "lock error";
    default: return "";
  }
}

/* 2. Readable text: what is wrong first, the code last.  The file leads,
** named once: a description that begins with it ("/d/t.dbf: ...", "/d/t.dbf
** already exists") is not given it again.  The description says what is
** wrong (the code's meaning stands in when there is none); the system's
** reason follows unless the description gives it already. */
std::string errorText(const ErrorRecord& e) {
  std::string body = e.description;
  bool named = !e.fileText.empty() && body.size() > e.fileText.size() &&
               body.compare(0, e.fileText.size(), e.fileText) == 0 &&
               (body[e.fileText.size()] == ':' || body[e.fileText.size()] == ' ');
  if (named && body.compare(e.fileText.size(), 2, ": ") == 0) {
    body.erase(0, e.fileText.size() + 2);
    named = false;
  }
  if (body.empty()) body = describeErrorCode(e.subsystem, e.driverCode, e.generalCode);
  if (body.empty()) body = "an undescribed " + (e.subsystem.empty() ? std::string() : e.subsystem + " ") + "error";
  if (e.systemCode != 0) {
    std::string reason = std::strerror(static_cast<int>(e.systemCode));
    if (body.find(reason) == std::string::npos) body += ": " + reason;
  }
  std::string text = e.fileText.empty() || named ? body : e.fileText + ": " + body;
  return text + " (error " + std::to_string(e.driverCode) + ")";
}

/* 3. Handlers and the last error. */
namespace {

ErrorHandler& installedHandler() {
  static ErrorHandler handler;
  return handler;
}

struct LastError {
  bool present = false;  // record holds an error
  ErrorRecord record;    // the last error kept by the default handler
};

LastError& lastErrorSlot() {
  static LastError slot;
  return slot;
}

uint64_t& reportedCount() {
  static uint64_t count = 0;
  return count;
}

}  // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
  ErrorHandler old = std::move(installedHandler());
  installedHandler() = std::move(handler);
  return old;
}

int32_t keepLastError(const ErrorRecord& error) {
  lastErrorSlot().record = error;
  lastErrorSlot().present = true;
  return -1;
}

const ErrorRecord* lastError() {
  return lastErrorSlot().present ? &lastErrorSlot().record : nullptr;
}

void clearLastError() { lastErrorSlot().present = false; }

uint64_t errorCount() { return reportedCount(); }

/* 4. Raising. */
int32_t raiseError(WorkArea* lpa, const char* subsystem, uint32_t driverCode,
                   uint32_t generalCode, const std::string& file,
                   const std::string& description, uint32_t systemCode) {
  ErrorInfo info{};
  info.subsystem = subsystem;
  info.driverCode = driverCode;
  info.generalCode = generalCode;
  info.systemCode = systemCode;
  info.severity = 2;
  info.marker48 = 1;
  info.fileText = file.empty() ? nullptr : file.c_str();
  info.description = description.empty() ? nullptr : description.c_str();
  if (lpa != nullptr && lpa->methods != nullptr && lpa->methods[SLOT_ReportError] != nullptr)
    return SELF_ReportError(lpa, &info, 0);
  return rtReportError(lpa, &info, 0);
}

}  // namespace zx::rt

extern "C" int32_t rtReportError(WorkArea* lpa, ErrorInfo* error, uint32_t flags) {
  using namespace zx::rt;
  ErrorRecord record;
  if (error != nullptr) {
    record.subsystem = error->subsystem ? error->subsystem : "";
    record.driverCode = error->driverCode;
    record.generalCode = error->generalCode;
    record.systemCode = error->systemCode;
    record.severity = error->severity;
    record.flag1 = error->flag1;
    record.flag2 = error->flag2;
    record.marker48 = error->marker48;
    record.typeDetail = error->typeDetail;
    record.fileText = error->fileText ? error->fileText : "";
    record.description = error->description ? error->description : "";
  } else {
    record.subsystem = "API";
    record.driverCode = API_ERR_FAILED;
    record.description = "an error was reported without its record";
  }
  record.areaIndex = lpa ? lpa->areaIndex : 0;
  record.flags = flags;
  ++reportedCount();
  const ErrorHandler& handler = installedHandler();
  if (handler) return handler(record);
  return keepLastError(record);
}
