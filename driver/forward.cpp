/*
** Methods the driver's table names but whose unit does not define them yet:
** each makes the parent call with the same arguments, so that the driver
** behaves like its parent in those slots.  The unit that builds one of
** these methods deletes its body here.  Grouped by the unit that owns them
** (see driver/methods.h).
*/
#include "driver/methods.h"
#include "driver/parent.h"

extern "C" {

/* index maintenance (mdx/) */

/* navigation (nav/) */

/* order bags and orders (orders/) */

/* memo files and table header (memo/) */
int32_t zxReadField(WorkArea* lpa, uint32_t field, Item* out) { return PARENT_ReadField(lpa, field, out); }
int32_t zxFieldLength(WorkArea* lpa, uint32_t field, uint32_t* length) { return PARENT_FieldLength(lpa, field, length); }
int32_t zxWriteField(WorkArea* lpa, uint32_t field, Item* value) { return PARENT_WriteField(lpa, field, value); }
int32_t zxCreateMemo(WorkArea* lpa, CreateTableRequest* request) { return PARENT_CreateMemo(lpa, request); }
int32_t zxOpenMemo(WorkArea* lpa, OpenRequest* request) { return PARENT_OpenMemo(lpa, request); }

}
