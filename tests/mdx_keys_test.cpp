// Index keys: building character, BCD numeric and date keys from host
// values, comparing them, and the cached key of the current record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/le.h"
#include "mdx/mdx.h"
#include "tests/support/mdx_fake_area.h"
#include "tests/support/mdx_support.h"

using mdxt::TestValue;

namespace {

std::vector<uint8_t> key(const TestValue& v, uint32_t length, uint32_t decimals = 0,
                         const KeyConversion* conversion = nullptr) {
  std::vector<uint8_t> out(length + MDX_KEY_SPARE, 0xEE);
  BuildKey(v.item(), length, decimals, conversion, out.data());
  out.resize(length);
  return out;
}

std::vector<uint8_t> num(double d, uint32_t decimals) {
  return key(TestValue::number(d, static_cast<uint16_t>(decimals)), MDX_NUMERIC_KEY_LEN, decimals);
}

int sign(int32_t c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int cmp(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, char type) {
  return sign(CompareKeys(a.data(), b.data(), static_cast<uint32_t>(a.size()), type));
}

class MdxKeysTest : public ::testing::Test {
 protected:
  mdxt::TestHost host;
};

struct NumericCase {
  double number;
  uint32_t decimals;
  std::vector<uint8_t> bytes;  // the leading bytes; the rest 0
};

TEST_F(MdxKeysTest, NumericKeysAreDbaseBcd) {
  const NumericCase cases[] = {
      {123.45, 2, {0x37, 0x15, 0x12, 0x34, 0x50}},
      {-7, 0, {0x35, 0xA9, 0x70, 0x00, 0x00}},
      {0.05, 2, {0x33, 0x05, 0x50, 0x00, 0x00}},
      {0, 0, {0x34, 0x29, 0x00, 0x00, 0x00}},
      {0, 2, {0x34, 0x01, 0x00, 0x00, 0x00}},
      {100, 0, {0x37, 0x29, 0x10, 0x00, 0x00}},
      // Beyond the table: many digits, a negative fraction, a number that
      // does not fit twelve characters (its digits are kept).
      {98765432.1, 1, {0x3C, 0x25, 0x98, 0x76, 0x54, 0x32, 0x10}},
      {-0.5, 1, {0x34, 0x85, 0x50}},
      {123456789012345.0, 0, {0x43, 0x3D, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x50}},
      // More integer digits than the key stores: the exponent still counts
      // them all.  Many decimals: the digits are kept, not lost to a text
      // too wide for any field.
      {1e21, 0, {0x4A, 0x51, 0x10}},
      {-2.5e30, 0, {0x53, 0xD1, 0x25}},
      {0.5, 60, {0x34, 0x51, 0x50}},
  };
  for (const NumericCase& c : cases) {
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(MDX_NUMERIC_KEY_LEN, 0);
    EXPECT_EQ(num(c.number, c.decimals), expected) << c.number << " with " << c.decimals;
  }
  // Integer values build the same key as the equal float.
  EXPECT_EQ(key(TestValue::integer(-7), MDX_NUMERIC_KEY_LEN, 0), num(-7, 0));
}

TEST_F(MdxKeysTest, NumericOrder) {
  // Each run ascending by value, each pair strictly ordered.
  const std::vector<std::vector<std::vector<uint8_t>>> runs = {
      {num(-12, 0), num(-7, 0), num(-0.5, 1), num(0.05, 2), num(0, 0), num(0.5, 1), num(1, 0),
       num(12.5, 1), num(100, 0), num(123.45, 2)},
      // Beyond twenty integer digits, and beyond any text width.
      {num(-1e45, 0), num(-1e22, 0), num(-9e20, 0), num(-1e20, 0), num(1e20, 0), num(9e20, 0),
       num(1e22, 0), num(1e39, 0), num(1e45, 0), num(1e100, 0)},
      // Decimals that make the text wider than the widest field.
      {num(-1.5, 60), num(-0.5, 60), num(0.25, 60), num(0.5, 60), num(1.5, 60)},
  };
  for (size_t r = 0; r < runs.size(); r++) {
    const auto& ascending = runs[r];
    for (size_t i = 0; i + 1 < ascending.size(); i++) {
      EXPECT_EQ(cmp(ascending[i], ascending[i + 1], 'N'), -1) << r << ":" << i;
      EXPECT_EQ(cmp(ascending[i + 1], ascending[i], 'N'), 1) << r << ":" << i;
    }
  }
  // Trailing zero digits and the decimals used do not matter.
  EXPECT_EQ(cmp(num(12.5, 1), num(12.5, 2), 'N'), 0);
  EXPECT_EQ(cmp(num(-3, 0), num(-3, 2), 'F'), 0);
}

TEST_F(MdxKeysTest, NegativeZeroIsZero) {
  EXPECT_EQ(num(-0.0, 0), num(0, 0));
  EXPECT_EQ(num(-0.001, 2), num(0, 2));
}

TEST_F(MdxKeysTest, DateKeys) {
  std::vector<uint8_t> k = key(TestValue::date(2451545), MDX_DATE_KEY_LEN);
  EXPECT_EQ(leGetDouble(k.data()), 2451545.0);
  std::vector<uint8_t> empty = key(TestValue::date(0), MDX_DATE_KEY_LEN);
  EXPECT_EQ(leGetDouble(empty.data()), 1e100);
  EXPECT_EQ(cmp(k, empty, 'D'), -1);
  EXPECT_EQ(cmp(empty, k, 'D'), 1);
  EXPECT_EQ(cmp(k, k, 'D'), 0);

  // Differences below 1e-13 give +1 when the first is the smaller.
  uint8_t a[8], b[8];
  lePutDouble(a, 0.5);
  lePutDouble(b, 0.5 + 1e-14);
  EXPECT_EQ(CompareKeys(a, b, 8, 'D'), 1);
  EXPECT_EQ(CompareKeys(b, a, 8, 'D'), 1);
  // A key length shorter than the key keeps its leading bytes only.
  EXPECT_EQ(key(TestValue::date(2451545), 4),
            std::vector<uint8_t>(k.begin(), k.begin() + 4));
}

TEST_F(MdxKeysTest, CharacterKeys) {
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(key(TestValue::text("ab"), 10), text("ab        "));
  EXPECT_EQ(key(TestValue::text("abcdefghijkl"), 10), text("abcdefghij"));
  EXPECT_EQ(key(TestValue::text(""), 10), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(key(TestValue::logical(true), 10), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(key(TestValue::none(), 12), std::vector<uint8_t>(12, 0));

  // Keys of length 4 compared whole: upper-half bytes sort after ASCII, a
  // blank-padded key before a longer one with the same start, and text
  // with trailing blanks as the shorter text.
  struct Order { const char* a; const char* b; int expected; };
  const Order orders[] = {{"\xE9", "z", 1}, {"\x80", "\x7F", 1}, {"AB", "ABC", -1}, {"AB  ", "AB", 0}};
  for (const Order& o : orders)
    EXPECT_EQ(cmp(key(TestValue::text(o.a), 4), key(TestValue::text(o.b), 4), 'C'), o.expected)
        << o.a << " " << o.b;

  const uint8_t* page = reinterpret_cast<const uint8_t*>("abcdef");
  const uint8_t* search = reinterpret_cast<const uint8_t*>("abc\0\0\0");
  EXPECT_EQ(CompareKeys(page, search, 3, 'C'), 0);
  EXPECT_GT(CompareKeys(page, search, 6, 'C'), 0);
}

TEST_F(MdxKeysTest, ConversionSwitchConvertsOnlyWhenOn) {
  int calls = 0;
  static int* counter;
  static uint8_t language;
  counter = &calls;
  host.services.textToTable = [](const char* s, char* d, size_t n, uint8_t l) {
    (*counter)++;
    language = l;
    for (size_t i = 0; i < n; i++) d[i] = static_cast<char>(s[i] == 'a' ? 'A' : s[i]);
  };
  EXPECT_EQ(key(TestValue::text("aa"), 4)[0], 'a');
  const KeyConversion off{0, 0x57}, on{1, 0x57};
  EXPECT_EQ(key(TestValue::text("aa"), 4, 0, &off)[0], 'a');
  std::vector<uint8_t> converted = key(TestValue::text("aa"), 4, 0, &on);
  EXPECT_EQ(std::string(converted.begin(), converted.end()), "AA  ");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(language, 0x57);
}

class MdxCurrentKeyTest : public MdxKeysTest {
 protected:
  void SetUp() override {
    tag.keyType = 'C';
    tag.keyLength = 4;
    tag.itemLength = 8;
    tag.keysPerPage = 126;
    tag.currentKey = buffer;
    mdx.TagInfo[1] = &tag;
    mdx.ActiveTag = 1;
  }
  mdxt::FakeArea area;
  TagInfo tag{};
  MdxFile mdx{};
  uint8_t buffer[4 + MDX_KEY_SPARE] = {0};
};

TEST_F(MdxCurrentKeyTest, EvaluatesOnceOnExclusiveBags) {
  area.next = TestValue::text("AB");
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 7), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "AB  ");
  EXPECT_EQ(tag.currentRecno, 7u);
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 7), 0);
  EXPECT_EQ(area.evaluations, 1u);
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 8), 0);
  EXPECT_EQ(area.evaluations, 2u);

  mdx.fShared = 1;
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 8), 0);
  EXPECT_EQ(area.evaluations, 3u);
}

TEST_F(MdxCurrentKeyTest, FailedEvaluationLeavesNoCurrentRecord) {
  area.next = TestValue::text("AB");
  ASSERT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 7), 0);
  area.failWith = 5;
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 9), 1);
  EXPECT_EQ(tag.currentRecno, 0u);
  // No tag selected: nothing is evaluated.
  mdx.ActiveTag = 0;
  area.failWith = 0;
  EXPECT_EQ(EvaluateCurrentKey(&area.lpa, &mdx, 9), 1);
  EXPECT_EQ(area.evaluations, 2u);
}

}  // namespace
