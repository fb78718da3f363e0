// Tests of numbers as text (number-to-text, __Str) and of find-text,
// compare-bytes and name-adjust.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "host/services.h"

namespace {

const HostServices* hs() { return HostServicesGet(); }

std::string numberText(double value, int32_t width, int32_t decimals) {
  char buf[400];
  size_t n = hs()->numberToText(value, width, decimals, buf, sizeof buf);
  EXPECT_EQ(n, std::strlen(buf));
  return std::string(buf, n);
}

std::string strText(const Item& item, int32_t width, int32_t decimals) {
  char buf[400];
  size_t n = hs()->__Str(&item, width, decimals, buf, sizeof buf);
  EXPECT_EQ(n, std::strlen(buf));
  return std::string(buf, n);
}

TEST(NumberText, XbaseForm) {
  struct Case {
    double value;
    int32_t width, decimals;
    const char* text;
  } cases[] = {
      {123, 10, 0, "       123"},
      {-123.456, 10, 2, "   -123.46"},
      {2.675, 6, 2, "  2.68"},  // decided on the decimal text, not 2.67499...
      {1.005, 6, 2, "  1.01"},
      {0.5, 3, 0, "  1"},
      {-0.5, 3, 0, " -1"},
      {1.5, 1, 0, "2"},
      {2.5, 1, 0, "3"},
      {-0.0, 5, 2, " 0.00"},     // negative zero has no sign
      {-0.004, 5, 2, " 0.00"},   // nor has a value that rounds to zero
      {0.25, 4, 1, " 0.3"},
      {0.04, 6, 3, " 0.040"},
      {0.000001, 4, 2, "0.00"},
      {9.995, 5, 2, "10.00"},    // the carry adds a digit
      {99.5, 2, 0, "**"},        // rounds to 100: three digits in two
      {12345, 4, 0, "****"},     // too narrow: the width in asterisks
      {-1, 1, 0, "*"},
      {1e15, 16, 0, "1000000000000000"},
      {123456789.125, 13, 2, " 123456789.13"},
      {7, 0, 2, "7.00"},         // width 0: as wide as the text
      {1.25, 0, -1, "1.25"},     // decimals < 0: as many as the value needs
      {100, 0, -1, "100"},
      {1e-3, 0, -1, "0.001"},
      {std::nan(""), 4, 0, "****"},
      {std::numeric_limits<double>::infinity(), 3, 1, "***"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numberText(c.value, c.width, c.decimals), c.text)
        << c.value << " width " << c.width << " decimals " << c.decimals;
}

// Against the C library on many values of at most 15 significant digits:
// the texts agree except where the value's shortest decimal text ends in a
// 5 just past the last decimal, which this runtime rounds away from zero
// and the C library rounds on the binary value.
TEST(NumberText, AgreesWithPrintfOutsideDecimalTies) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> scale(-4, 8), places(0, 6);
  for (int n = 0; n < 20000; ++n) {
    double value = mantissa(rng) * std::pow(10.0, scale(rng));
    if (n % 4 == 0) value = std::round(value * 1000) / 1000;  // many exact ties
    int decimals = places(rng);
    char theirs[400];
    std::snprintf(theirs, sizeof theirs, "%.*f", decimals, value);
    std::string expect = theirs;
    if (expect.find_first_not_of("-0.") == std::string::npos && expect[0] == '-') expect.erase(0, 1);
    std::string ours = numberText(value, 0, decimals);
    if (ours == expect) continue;
    char shortest[64];
    auto r = std::to_chars(shortest, shortest + sizeof shortest, value);
    std::string s(shortest, r.ptr);
    size_t dot = s.find('.');
    ASSERT_TRUE(dot != std::string::npos && s.size() - dot - 1 == static_cast<size_t>(decimals) + 1 &&
                s.back() == '5')
        << s << " with " << decimals << ": ours " << ours << ", printf " << expect;
    double rounded = std::strtod(ours.c_str(), nullptr);
    ASSERT_GT(std::fabs(rounded), std::fabs(value)) << s << ": ours " << ours;
    ASSERT_LE(std::fabs(rounded - value), 0.5 * std::pow(10.0, -decimals) + std::fabs(value) * 1e-15) << s;
  }
}

// Values of a field's form, an integer over a power of ten with that many
// decimals asked for, take the short way; printf rounds the binary value,
// which lies far nearer that decimal than half its last place, to the same
// text.  Also at the ends of that way: near 2^52 and with 15 decimals.
TEST(NumberText, FieldValuesAgreeWithPrintf) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> digits(1, 999999999999999LL);
  std::uniform_int_distribution<int> places(0, 15);
  for (int n = 0; n < 50000; ++n) {
    int decimals = places(rng);
    double value = static_cast<double>(digits(rng) >> (n % 40)) / std::pow(10.0, decimals);
    if (n % 2) value = -value;
    if (n % 7 == 0) value = std::ldexp(1.0, 52) / std::pow(10.0, decimals) - (n % 3);
    char theirs[400];
    std::snprintf(theirs, sizeof theirs, "%.*f", decimals, value);
    std::string expect = theirs;
    if (expect.find_first_not_of("-0.") == std::string::npos && expect[0] == '-') expect.erase(0, 1);
    // printf rounds ties on the binary value; ours on the shortest text
    char shortest[64];
    auto r = std::to_chars(shortest, shortest + sizeof shortest, value);
    std::string s(shortest, r.ptr);
    size_t dot = s.find('.');
    if (dot != std::string::npos && s.size() - dot - 1 > static_cast<size_t>(decimals)) continue;
    ASSERT_EQ(numberText(value, 0, decimals), expect) << s << " with " << decimals;
  }
}

TEST(NumberText, LargeMagnitudes) {
  std::string big = numberText(1e300, 0, 0);
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 2), "10");
  EXPECT_EQ(big.find_first_not_of('0', 1), std::string::npos);
  EXPECT_EQ(numberText(-1e20, 24, 0), "  -100000000000000000000");
}

TEST(NumberText, BufferBounds) {
  char buf[5];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(hs()->numberToText(123, 4, 0, buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, " 123");
  // Width and NUL need six bytes: refused, nothing written past the buffer.
  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(hs()->numberToText(123, 6, 0, small, 5), 0u);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[5], 'x');
  EXPECT_EQ(hs()->numberToText(1, 0, 200, small, 5), 0u);  // its own width needs 203 bytes
  EXPECT_EQ(hs()->numberToText(1, 2, 200, small, 5), 2u);  // too wide for its width: "**"
  EXPECT_STREQ(small, "**");
  EXPECT_EQ(hs()->numberToText(1, 2, 0, nullptr, 5), 0u);
  EXPECT_EQ(hs()->numberToText(1, 2, 0, small, 0), 0u);
}

TEST(NumberText, StrUsesTheValuesOwnLayoutForWidthMinusOne) {
  Item item{};
  hs()->putInteger(&item, 42);
  EXPECT_EQ(strText(item, -1, 5), "        42");  // whole numbers: width 10, no decimals
  EXPECT_EQ(strText(item, 5, 1), " 42.0");
  hs()->putInteger(&item, INT64_MAX);  // type 12, written exactly
  EXPECT_EQ(strText(item, 20, 0), " 9223372036854775807");
  hs()->putInteger(&item, INT64_MIN);
  EXPECT_EQ(strText(item, 0, 0), "-9223372036854775808");
  EXPECT_EQ(strText(item, -1, 0), "**********");

  hs()->putNumber(&item, 3.14159, 0, 2);  // no width: 10 + point + decimals
  EXPECT_EQ(strText(item, -1, 0), "         3.14");
  hs()->putNumber(&item, 3.14159, 6, 3);
  EXPECT_EQ(strText(item, -1, 0), " 3.142");
  hs()->putNumber(&item, 2.5, 0, 0);
  EXPECT_EQ(strText(item, -1, 0), "         3");
  EXPECT_EQ(strText(item, 12, 3), "       2.500");

  // Not a number: no text.
  Item date{};
  hs()->putDate(&date, 2451545);
  char buf[16] = "x";
  EXPECT_EQ(hs()->__Str(&date, 10, 0, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(hs()->__Str(nullptr, 10, 0, buf, sizeof buf), 0u);
}

TEST(Text, FindText) {
  struct Case {
    const char* needle;
    const char* text;
    size_t at;
  } cases[] = {{".", "12.50", 3}, {"1", "12.50", 1}, {"50", "12.50", 4},
               {"x", "12.50", 0}, {"", "12.50", 0},  {"12.50!", "12.50", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(hs()->findText(c.needle, std::strlen(c.needle), c.text, std::strlen(c.text)), c.at)
        << c.needle << " in " << c.text;
  const char bytes[] = {'a', 0, 'b', 0, 'c'};
  EXPECT_EQ(hs()->findText("\0c", 2, bytes, sizeof bytes), 4u);  // embedded NULs count
  EXPECT_EQ(hs()->findText("ab", 2, "xxab", 3), 0u);              // only within the length
  EXPECT_EQ(hs()->findText(nullptr, 1, "a", 1), 0u);
  EXPECT_EQ(hs()->findText("a", 1, nullptr, 1), 0u);
}

// A negative length (a size_t from a subtraction gone below zero) names no
// buffer: the services answer as for nothing and read nothing.
TEST(Text, NegativeLengthsReadNothing) {
  const char text[4] = {'a', 'b', 'c', 'd'};
  const char same[4] = {'a', 'b', 'c', 'd'};
  for (size_t length : {static_cast<size_t>(-1), static_cast<size_t>(-4), SIZE_MAX / 2 + 1}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(hs()->findText("zz", 2, text, length), 0u);
    EXPECT_EQ(hs()->findText(text, length, text, 4), 0u);
    EXPECT_EQ(hs()->compareBytes(text, same, length), 0);
  }
}

TEST(Text, CompareBytesIsUnsignedByteOrder) {
  EXPECT_EQ(hs()->compareBytes("abc", "abd", 3), -1);
  EXPECT_EQ(hs()->compareBytes("abd", "abc", 3), 1);
  EXPECT_EQ(hs()->compareBytes("abc", "abd", 2), 0);  // the leading part only
  EXPECT_EQ(hs()->compareBytes("\x80", "\x7f", 1), 1);  // bytes are unsigned
  EXPECT_EQ(hs()->compareBytes("B", "a", 1), -1);       // case matters
  EXPECT_EQ(hs()->compareBytes(nullptr, "a", 1), -1);
  EXPECT_EQ(hs()->compareBytes("a", nullptr, 1), 1);
  EXPECT_EQ(hs()->compareBytes(nullptr, nullptr, 0), 0);
}

TEST(Text, NameAdjustUpperCasesAsciiOnly) {
  char name[] = "name_1\xe9z";
  hs()->nameAdjust(name);
  EXPECT_STREQ(name, "NAME_1\xe9Z");
  hs()->nameAdjust(nullptr);
}

}  // namespace
