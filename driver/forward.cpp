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

}
