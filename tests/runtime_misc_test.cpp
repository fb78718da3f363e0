// Tests of settings and options, the seek-compare flag, assertion reports
// and the method-table overlay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/methods.h"
#include "host/services.h"
#include "runtime/assert_sink.h"
#include "runtime/settings.h"

namespace {

// Exercises the host service table, fetched anew through this helper on each use, against the
// runtime functions that set up or inspect the state behind it. Settings, options and the
// assertion count outlive a single test, so the settings fixture resets its state after each test
// and the assertion test compares counts as differences. Captures divert assertion reports for as
// long as they are in scope. The overlay test works only on local tables and needs no cleanup.
const HostServices* hs() { return HostServicesGet(); }

class Settings : public ::testing::Test {
 protected:
  // Without this, a value such as the DELETED flag set in one test would still be there when
  // Defaults expects 0.
  void TearDown() override { zx::rt::resetSettings(); }
};

TEST_F(Settings, Defaults) {
  struct Case {
    uint32_t number;
    uint32_t type;
    int64_t value;
  } cases[] = {{HOST_SETTING_AUTOOPEN, ITEM_LOGICAL, 1},
               {HOST_SETTING_DELETED, ITEM_LOGICAL, 0},
               {HOST_SETTING_EXACT, ITEM_LOGICAL, 0},
               {HOST_SETTING_LOCKTIMEOUT, ITEM_INTEGER, 5000},
               {9999, ITEM_NONE, 0}};
  for (const Case& c : cases) {
    Item value{};
    hs()->putString(&value, "held before", 11);  // released by get-setting
    hs()->getSetting(c.number, &value);
    EXPECT_EQ(value.type, c.type) << c.number;
    if (c.type != ITEM_NONE) {
      EXPECT_EQ(value.v.l, c.value) << c.number;
    }
    hs()->releaseValue(&value);
  }
  EXPECT_EQ(hs()->readOption(HOST_OPTION_CONVERT), 0);
  EXPECT_EQ(hs()->readOption(77), 0);
  EXPECT_EQ(hs()->seekCompareFlag(0, 0, 0), 0);
  // A null destination must be tolerated; returning at all is the check.
  hs()->getSetting(HOST_SETTING_EXACT, nullptr);
}

TEST_F(Settings, SetAndRead) {
  zx::rt::setSettingLogical(HOST_SETTING_DELETED, true);
  zx::rt::setSettingInteger(HOST_SETTING_LOCKTIMEOUT, 250);
  zx::rt::setOption(HOST_OPTION_CONVERT, 1);
  Item value{};
  hs()->getSetting(HOST_SETTING_DELETED, &value);
  EXPECT_EQ(value.type, ITEM_LOGICAL);
  EXPECT_EQ(value.v.l, 1);
  hs()->getSetting(HOST_SETTING_LOCKTIMEOUT, &value);
  EXPECT_EQ(value.v.l, 250);
  EXPECT_EQ(hs()->readOption(HOST_OPTION_CONVERT), 1);
  EXPECT_TRUE(zx::rt::settingLogical(HOST_SETTING_DELETED));
  EXPECT_EQ(zx::rt::settingInteger(HOST_SETTING_LOCKTIMEOUT), 250);

  // Strings are copies: each reader gets a payload of its own.
  Item text{};
  hs()->putString(&text, "C:/DATA", 7);
  EXPECT_TRUE(zx::rt::setSetting(500, text));
  // The source is released before the setting is read, so the reads below succeed only if the
  // setting kept its own copy.
  hs()->releaseValue(&text);
  Item a{}, b{};
  hs()->getSetting(500, &a);
  hs()->getSetting(500, &b);
  EXPECT_STREQ(hs()->stringText(&a), "C:/DATA");
  EXPECT_NE(a.v.p, b.v.p);
  hs()->releaseValue(&a);
  hs()->releaseValue(&b);

  Item number{};
  hs()->putNumber(&number, 2.75, 5, 2);
  EXPECT_TRUE(zx::rt::setSetting(501, number));
  hs()->getSetting(501, &value);
  EXPECT_EQ(value.type, ITEM_FLOAT);
  EXPECT_EQ(value.v.d, 2.75);
  EXPECT_EQ(value.decimals, 2);
  // Reading 2.75 as an integer drops the fraction: 2, not 3.
  EXPECT_EQ(zx::rt::settingInteger(501), 2);

  // Blocks are refused; type 0 forgets the setting.
  NativeBlock nb{nullptr, nullptr};
  Item block{};
  block.type = ITEM_NATIVE;
  block.v.p = &nb;
  EXPECT_FALSE(zx::rt::setSetting(502, block));
  // The item still holds the 2.75 from setting 501, so type none here shows that reading an unset
  // number clears the old value.
  hs()->getSetting(502, &value);
  EXPECT_EQ(value.type, ITEM_NONE);
  EXPECT_TRUE(zx::rt::setSetting(501, Item{}));
  hs()->getSetting(501, &value);
  EXPECT_EQ(value.type, ITEM_NONE);

  zx::rt::resetSettings();
  EXPECT_FALSE(zx::rt::settingLogical(HOST_SETTING_DELETED));
  EXPECT_EQ(hs()->readOption(HOST_OPTION_CONVERT), 0);
}

TEST_F(Settings, SeekCompareFlagFollowsTheCharacterOrder) {
  zx::rt::setCharacterOrder(zx::rt::CharacterOrder::Language);
  EXPECT_NE(hs()->seekCompareFlag(0, 0, 0), 0);
  zx::rt::setCharacterOrder(zx::rt::CharacterOrder::Bytes);
  EXPECT_EQ(hs()->seekCompareFlag(0, 0, 0), 0);
}

TEST(Assertions, ReportOneLineAndGoOn) {
  uint64_t before = zx::rt::assertionCount();
  {
    zx::rt::AssertionCapture capture;
    hs()->assertionReport("page->count <= max", "key count out of range",
                          "descend at module/mdx/mdx1.cpp", 812);
    hs()->assertionReport(nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(capture.records().size(), 2u);
    const zx::rt::AssertionRecord& r = capture.records()[0];
    EXPECT_EQ(r.expression, "page->count <= max");
    EXPECT_EQ(r.message, "key count out of range");
    EXPECT_EQ(r.file, "descend at module/mdx/mdx1.cpp");
    EXPECT_EQ(r.line, 812);
    // The whole file argument stays in the record, and the text joins its end directly to the line
    // number with a colon.
    for (const char* part : {"page->count <= max", "key count out of range", "module/mdx/mdx1.cpp:812"})
      EXPECT_NE(r.text.find(part), std::string::npos) << part;
    EXPECT_EQ(r.text.find('\n'), std::string::npos);
  }
  EXPECT_EQ(zx::rt::assertionCount(), before + 2);

  // Without a capture the report goes to stderr.
  testing::internal::CaptureStderr();
  hs()->assertionReport("a == b", "differ", "unit", 3);
  std::string err = testing::internal::GetCapturedStderr();
  // The newline belongs to the stderr output; the record's own text has none.
  EXPECT_EQ(err, "assertion failed: a == b: differ (unit:3)\n");
}

TEST(Assertions, CapturesNestAndRestore) {
  zx::rt::AssertionCapture outer;
  {
    zx::rt::AssertionCapture inner;
    hs()->assertionReport("x", "inner", "f", 1);
    EXPECT_EQ(inner.records().size(), 1u);
  }
  hs()->assertionReport("x", "outer", "f", 2);
  // Exactly one record means the inner report never reached the outer capture, and that ending the
  // inner one made the outer one active again.
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].message, "outer");
}

// These three serve only as distinct addresses to compare.
void m1() {}
void m2() {}
void m3() {}

TEST(Overlay, NonEmptyEntriesReplace) {
  RddMethod base[3] = {m1, m1, m1};
  RddMethod overlay[3] = {nullptr, m2, m3};
  RddMethod table[3] = {nullptr, nullptr, nullptr};
  // Slot 0 has no overlay entry and keeps m1 from the base; slots 1 and 2 take m2 and m3.
  hs()->overlayMethods(table, base, overlay, 3);
  EXPECT_EQ(table[0], m1);
  EXPECT_EQ(table[1], m2);
  EXPECT_EQ(table[2], m3);

  // In place over the base itself.
  RddMethod partial[3] = {m3, nullptr, nullptr};
  hs()->overlayMethods(base, base, partial, 3);
  EXPECT_EQ(base[0], m3);
  EXPECT_EQ(base[1], m1);

  // A method table has 92 slots: a larger count stops there, so nothing
  // past the table is read or written.
  std::vector<RddMethod> big(RDD_METHOD_COUNT + 8, m1), over(RDD_METHOD_COUNT + 8, m2);
  std::vector<RddMethod> full(RDD_METHOD_COUNT + 8, m3);
  hs()->overlayMethods(full.data(), big.data(), over.data(), RDD_METHOD_COUNT + 8);
  EXPECT_EQ(full[RDD_METHOD_COUNT - 1], m2);
  EXPECT_EQ(full[RDD_METHOD_COUNT], m3);

  // Null pointers change nothing.
  hs()->overlayMethods(nullptr, base, overlay, 3);
  hs()->overlayMethods(table, nullptr, overlay, 3);
  // Treating the null overlay as an empty one would copy m1 from the base into slot 1, which must
  // stay m2.
  hs()->overlayMethods(table, base, nullptr, 3);
  EXPECT_EQ(table[1], m2);
}

}  // namespace
