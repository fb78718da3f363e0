/*
** EvaluateBlock: every expression evaluated through the work area passes
** here.  A string result comes back in the table's character set when the
** work area converts (its no-conversion flag 0 and the host's conversion
** option on), the form in which keys are built and compared.  Order
** information that hands a key value to the program evaluates through the
** parent instead, so that it gets the program's text without a round trip.
**
** The converted text is a new string: the result may share its payload
** with a constant of the expression or another holder, which must keep
** the program's text.
*/
#include <string>

#include "driver/methods.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "host/dbf_format.h"
#include "nav/nav.h"

int32_t zxEvaluateBlock(WorkArea* lpa, Item* block) {
  int32_t r = PARENT_EvaluateBlock(lpa, block);
  if (r != 0 || lpa->fNoConversion != 0) return r;
  const HostServices* host = zxHost();
  if (lpa->result.type != ITEM_STRING || host->readOption(HOST_OPTION_CONVERT) == 0) return r;
  size_t length = lpa->result.length;
  size_t held = host->stringValueLength(&lpa->result.value);
  if (length > held) length = held;  // never past the value's own text
  if (length == 0) return r;
  std::string text(host->stringText(&lpa->result.value), held);
  host->textToTable(text.data(), text.data(), length, lpa->tableHeader[DBF_HDR_LANGUAGE]);
  host->releaseValue(&lpa->result.value);
  host->putString(&lpa->result.value, text.data(), text.size());
  lpa->result.type = ITEM_STRING;
  return r;
}
