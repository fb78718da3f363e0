/*
** The check points of error/assert.h: their texts, the place a report
** names, and the one call that hands a report to the host.
*/
#include "error/assert.h"

#include <stdio.h>
#include <string.h>

#include "driver/hostview.h"

namespace {

// The descent-stack expression shared by both __AddKey checks.
const char kStackTopPage[] =
    "mdx->TagInfo[mdx->ActiveTag]->Stack[mdx->TagInfo[mdx->ActiveTag]->Top].page != 0L";

// This file from the root of the source tree; what __FILE__ has before it
// is where the tree was built from, and is left out of every report.
const char kThisFile[] = "module/error/assert.cpp";

// file without the build's path to the source tree, when it has that path.
const char* fromTreeRoot(const char* file) {
  if (file == nullptr) return "";
  const size_t full = sizeof __FILE__ - 1, tail = sizeof kThisFile - 1;
  if (full < tail || strcmp(__FILE__ + full - tail, kThisFile) != 0) return file;
  const size_t root = full - tail;  // length of the tree's path, separator included
  return strncmp(file, __FILE__, root) == 0 ? file + root : file;
}

void report(const char* expression, const char* message, const char* function, const char* file,
            int32_t line) {
  const HostServices* host = zxHost();
  if (host->assertionReport == nullptr) return;
  char where[HOST_PATH_MAX];
  snprintf(where, sizeof where, "%s at %s", function != nullptr ? function : "?", fromTreeRoot(file));
  host->assertionReport(expression, message != nullptr ? message : "", where, line);
}

}  // namespace

extern "C" {

void zxAssertMdxLockedAt(uint32_t isLocked, const char* function, const char* file, int32_t line) {
  if (!isLocked) report("mdx->isLocked", "", function, file, line);
}

void zxAssertInvalidPageAt(const char* function, const char* file, int32_t line) {
  report("FALSE", "MDX: index corrupt - invalid page", function, file, line);
}

void zxAssertAddKeyRootPageAt(uint32_t stackTopPage, const char* function, const char* file,
                              int32_t line) {
  if (stackTopPage == 0) report(kStackTopPage, "__AddKey writing root page", function, file, line);
}

void zxAssertAddKeyTreePageAt(uint32_t stackTopPage, const char* function, const char* file,
                              int32_t line) {
  if (stackTopPage == 0) report(kStackTopPage, "__AddKey writing tree page", function, file, line);
}

void zxAssertNotHotBufferAt(const WorkArea* lpa, const char* function, const char* file,
                            int32_t line) {
  if (lpa->fHotBuffer) report("!lpa->fHotBuffer", "", function, file, line);
}

void zxAssertNoPendingRelationAt(const WorkArea* lpa, const char* function, const char* file,
                                 int32_t line) {
  if (lpa->lpdbriPending != nullptr)
    report("lpa->lpdbriPending == NULL", "Attempting to have no pending relations", function, file,
           line);
}

void zxAssertReportAt(const char* expression, const char* message, const char* function,
                      const char* file, int32_t line) {
  report(expression, message, function, file, line);
}

}
