/*
** The driver's whole view of its host: values, services, the work area and
** the method table.  Driver units include this one header.
*/
#ifndef ZX_HOST_HOST_H
#define ZX_HOST_HOST_H

#include "host/item.h"
#include "host/services.h"
#include "host/workarea.h"
#include "host/methods.h"

#endif
