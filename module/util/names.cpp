/*
** Bag and file names: resolving a bag name beside its table, and opening
** a file with a default extension.  Both '\' and '/' separate directories,
** so names written by programs of either convention resolve alike.
**
** Layout of this file: helpers, ResolveBagPath, OpenWithDefaultExtension.
*/
#include <string.h>

#include "driver/hostview.h"
#include "util/names.h"

static int isSeparator(char c) { return c == '\\' || c == '/'; }

/* Appends text to out (room HOST_PATH_MAX); 0 when it does not fit. */
static int append(char* out, size_t* used, const char* text) {
  size_t n = strlen(text);
  if (*used + n >= HOST_PATH_MAX) return 0;
  memcpy(out + *used, text, n);
  *used += n;
  out[*used] = 0;
  return 1;
}

static int upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : (unsigned char)c; }

/* Steps over separators and "." components. */
static const char* nextComponent(const char* p) {
  for (;;) {
    while (isSeparator(*p)) p++;
    if (p[0] == '.' && (p[1] == 0 || isSeparator(p[1]))) {
      p++;
      continue;
    }
    return p;
  }
}

int32_t zxSamePath(const char* a, const char* b) {
  if (a == NULL || b == NULL) return 0;
  /* A rooted name and a relative one differ, whatever follows. */
  size_t driveA = a[0] != 0 && a[1] == ':' ? 2 : 0;
  size_t driveB = b[0] != 0 && b[1] == ':' ? 2 : 0;
  if (driveA != driveB || (driveA && upper(a[0]) != upper(b[0]))) return 0;
  a += driveA;
  b += driveB;
  if (isSeparator(*a) != isSeparator(*b)) return 0;
  for (;;) {
    a = nextComponent(a);
    b = nextComponent(b);
    if (*a == 0 || *b == 0) return *a == *b;
    while (*a != 0 && !isSeparator(*a) && *b != 0 && !isSeparator(*b)) {
      if (upper(*a) != upper(*b)) return 0;
      a++;
      b++;
    }
    int endA = *a == 0 || isSeparator(*a);
    int endB = *b == 0 || isSeparator(*b);
    if (!endA || !endB) return 0;
  }
}

int32_t ResolveBagPath(HostSymbol tableName, const char* bagName, char* bagPath,
                       char* tablePath, char* baseName) {
  const HostServices* host = zxHost();
  /* Both splits are large; they live in host memory, not on the stack. */
  PathParts* parts = (PathParts*)host->allocate(2 * sizeof(PathParts));
  bagPath[0] = 0;
  tablePath[0] = 0;
  if (baseName) baseName[0] = 0;
  if (parts == NULL) return -1;
  PathParts* table = &parts[0];
  PathParts* bag = &parts[1];
  int32_t result = -1;
  if (host->splitPath(host->symbolText(tableName), table) == 0 &&
      host->splitPath(bagName ? bagName : "", bag) == 0) {
    size_t bagUsed = 0, tableUsed = 0;
    int ok = append(bagPath, &bagUsed, bag->drive[0] ? bag->drive : table->drive) &&
             append(bagPath, &bagUsed, bag->dir[0] ? bag->dir : table->dir) &&
             append(bagPath, &bagUsed, bag->name[0] ? bag->name : table->name) &&
             append(tablePath, &tableUsed, table->drive) &&
             append(tablePath, &tableUsed, table->dir) &&
             append(tablePath, &tableUsed, table->name);
    if (ok) {
      result = zxSamePath(bagPath, tablePath);
      /* A new bag keeps its table company: c.mdx beside c.dbf, C.MDX
      ** beside C.DBF, so that systems that tell cases apart see the pair. */
      int lower = 0;
      for (const char* e = table->ext; *e != 0; e++) lower |= *e >= 'a' && *e <= 'z';
      ok = append(bagPath, &bagUsed, bag->ext[0] ? bag->ext : lower ? ".mdx" : ZX_BAG_EXT) &&
           append(tablePath, &tableUsed, table->ext[0] ? table->ext : ZX_TABLE_EXT);
      if (ok && baseName) strcpy(baseName, table->name);
    }
    if (!ok) result = -1;
  }
  if (result < 0) {
    bagPath[0] = 0;
    tablePath[0] = 0;
    if (baseName) baseName[0] = 0;
  }
  host->free(parts);
  return result;
}

void zxTakeFoundName(char* path, const char* found) {
  if (path == NULL || found == NULL) return;
  size_t p = strlen(path), f = strlen(found);
  size_t ps = p, fs = f;
  while (ps > 0 && !isSeparator(path[ps - 1])) ps--;
  while (fs > 0 && !isSeparator(found[fs - 1])) fs--;
  if (p - ps != f - fs) return;
  for (size_t i = 0; i < p - ps; i++)
    if (upper(path[ps + i]) != upper(found[fs + i])) return;
  memcpy(path + ps, found + fs, f - fs);
}

int32_t OpenWithDefaultExtension(const char* name, const char* defaultExt, uint32_t mode,
                                 ErrorInfo* err, char* tried) {
  const char* ext = defaultExt;
  /* The first character is never an extension's dot: ".MDX" alone is a
  ** base name. */
  for (size_t i = strlen(name); i > 1; i--) {
    char c = name[i - 1];
    if (isSeparator(c)) break;
    if (c == '.') {
      ext = "";
      break;
    }
  }
  return zxHost()->openFile(name, ext, mode, err, tried);
}
