/*
** What the runtime library exports.  The runtime is compiled with hidden
** visibility, so a class or function is reachable from a program or from a
** driver module only when its declaration carries ZX_API: the public C++
** API (zeltix/zeltix.h) and the host services accessor (host/services.h).
** Everything else stays inside libzxruntime.
**
** This header is plain C: host/services.h is a C interface.
*/
#ifndef ZELTIX_EXPORT_H
#define ZELTIX_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZX_API __attribute__((visibility("default")))
#else
#define ZX_API
#endif

#endif
