/*
** Errors of the DBF driver: every message names the table file and, where
** one is concerned, the field; the record goes through the work area's
** ReportError so that a stacked driver sees it.
*/
#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

std::string tablePath(WorkArea* lpa) {
  if (lpa == nullptr) return "";
  DbfState* st = state(lpa);
  if (st != nullptr && !st->path.empty()) return st->path;
  if (lpa->tableName != nullptr) return hs()->symbolText(lpa->tableName);
  return "";
}

std::string fieldLabel(WorkArea* lpa, uint32_t field) {
  std::string label = "field " + std::to_string(field);
  if (field >= 1 && field <= lpa->fieldCount)
    label += std::string(" (") + lpa->fields[field - 1].name + ")";
  return label;
}

int32_t raise(WorkArea* lpa, uint32_t code, const std::string& message,
              uint32_t generalCode, uint32_t systemCode) {
  std::string file = tablePath(lpa);
  std::string text = file.empty() ? message : file + ": " + message;
  return raiseError(lpa, "DBF", code, generalCode, file, text, systemCode);
}

int32_t raiseNotOpen(WorkArea* lpa) {
  return raise(lpa, DBF_ERR_NO_RECORD, "no table is open in work area " +
                                           std::to_string(lpa ? lpa->areaIndex : 0));
}

int32_t checkField(WorkArea* lpa, uint32_t field) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (field < 1 || field > lpa->fieldCount)
    return raise(lpa, DBF_ERR_FIELD_NUMBER,
                 "field " + std::to_string(field) + " does not exist (the table has " +
                     std::to_string(lpa->fieldCount) + " fields)");
  return 0;
}

}  // namespace zx::rt::dbf
