/*
** The assertion points of error/assert.h: their texts and lines, and the
** one call that hands a report to the host.
*/
#include "error/assert.h"

#include "driver/hostview.h"

namespace {

// The descent-stack expression shared by both __AddKey checks.
const char kStackTopPage[] =
    "mdx->TagInfo[mdx->ActiveTag]->Stack[mdx->TagInfo[mdx->ActiveTag]->Top].page != 0L";

enum {
  kLineMdxLocked = 680,
  kLineInvalidPage = 822,
  kLineAddKeyRoot = 1645,
  kLineAddKeyTree = 1722,
  kLineHotBuffer = 3997,
  kLinePending = 5652
};

void report(const char* expression, const char* message, int32_t line) {
  const HostServices* host = zxHost();
  if (host->assertionReport != nullptr)
    host->assertionReport(expression, message, ZX_ASSERT_SOURCE, line);
}

}  // namespace

extern "C" {

void zxAssertMdxLocked(uint32_t isLocked) {
  if (!isLocked) report("mdx->isLocked", "", kLineMdxLocked);
}

void zxAssertInvalidPage(void) {
  report("FALSE", "MDX: index corrupt - invalid page", kLineInvalidPage);
}

void zxAssertAddKeyRootPage(uint32_t stackTopPage) {
  if (stackTopPage == 0) report(kStackTopPage, "__AddKey writing root page", kLineAddKeyRoot);
}

void zxAssertAddKeyTreePage(uint32_t stackTopPage) {
  if (stackTopPage == 0) report(kStackTopPage, "__AddKey writing tree page", kLineAddKeyTree);
}

void zxAssertNotHotBuffer(const WorkArea* lpa) {
  if (lpa->fHotBuffer) report("!lpa->fHotBuffer", "", kLineHotBuffer);
}

void zxAssertNoPendingRelation(const WorkArea* lpa) {
  if (lpa->lpdbriPending != nullptr)
    report("lpa->lpdbriPending == NULL", "Attempting to have no pending relations", kLinePending);
}

}
