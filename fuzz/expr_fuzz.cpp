/*
** libFuzzer entry for the expression language: every input is compiled as
** an expression text, without a work area and over the tests' fake work
** area, and whatever compiles is evaluated twice (the second time over
** the strings the first one left).  Nothing may crash, leak or read out of
** bounds, however deep, long or malformed the text.
**
** The first byte chooses the exact setting; the rest is the text.
*/
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/expr/expr.h"
#include "runtime/settings.h"
#include "tests/support/expr_fake_area.h"

namespace {

void run(WorkArea* lpa, std::string_view text) {
  const HostServices* hs = HostServicesGet();
  zx::rt::expr::ExprError err;
  Item block{};
  if (!zx::rt::expr::compile(lpa, text, &block, &err)) return;
  Item value{};
  for (int i = 0; i < 2; i++) zx::rt::expr::evaluate(lpa, &block, &value, &err);
  hs->releaseValue(&value);
  hs->releaseValue(&block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static exprtest::FakeArea* area = [] {
    static exprtest::FakeArea a;
    a.record(3, "Fuzz  Name", "20240229", -12.75, 42, true);
    a.setMemo("memo text");
    return &a;
  }();
  if (size == 0) return 0;
  zx::rt::setSettingLogical(HOST_SETTING_EXACT, (data[0] & 1) != 0);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  run(nullptr, text);
  run(area->lpa(), text);
  return 0;
}
