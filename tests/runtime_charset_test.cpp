// Tests of the character-set services: known letters, the choice of code
// page by language-driver byte, lossless round trips of every byte, and
// conversion in place.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host/services.h"
#include "runtime/charset.h"

namespace {

const HostServices* hs() { return HostServicesGet(); }

uint8_t toTable(uint8_t b, uint8_t ld) {
  char c = static_cast<char>(b);
  hs()->textToTable(&c, &c, 1, ld);
  return static_cast<uint8_t>(c);
}

uint8_t fromTable(uint8_t b, uint8_t ld) {
  char c = static_cast<char>(b);
  hs()->textFromTable(&c, &c, 1, ld);
  return static_cast<uint8_t>(c);
}

TEST(Charset, KnownLetters) {
  struct Case {
    uint8_t languageDriver;
    uint8_t program;  // Windows-1252
    uint8_t table;    // the table's code page
    const char* what;
  } cases[] = {
      {0x00, 0xE9, 0x82, "e acute, 437 by default"},
      {0x01, 0xFC, 0x81, "u diaeresis, 437"},
      {0x01, 0xC4, 0x8E, "A diaeresis, 437"},
      {0x01, 0xF1, 0xA4, "n tilde, 437"},
      {0x01, 0xA2, 0x9B, "cent sign, 437"},
      {0x02, 0xE9, 0x82, "e acute, 850"},
      {0x02, 0xF8, 0x9B, "o stroke, 850 (437 has none)"},
      {0x02, 0xC1, 0xB5, "A acute, 850"},
      {0x37, 0xF8, 0x9B, "o stroke, English (US) 850"},
      {0x1B, 'A', 'A', "ASCII is kept"},
      {0x03, 0xE9, 0xE9, "Windows ANSI: no conversion"},
      {0x57, 0xE9, 0xE9, "ANSI: no conversion"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toTable(c.program, c.languageDriver), c.table) << c.what;
    EXPECT_EQ(fromTable(c.table, c.languageDriver), c.program) << c.what;
  }
  EXPECT_EQ(zx::rt::codePageOf(0x02), 850);
  EXPECT_EQ(zx::rt::codePageOf(0x03), 0);
  EXPECT_EQ(zx::rt::codePageOf(0xEE), 437);
}

// Every language-driver byte, every text byte: the maps are inverse
// permutations, so nothing is lost either way.
TEST(Charset, EveryByteRoundTrips) {
  char all[256];
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  for (int ld = 0; ld < 256; ++ld) {
    char there[256], back[256];
    hs()->textToTable(all, there, sizeof all, static_cast<uint8_t>(ld));
    hs()->textFromTable(there, back, sizeof all, static_cast<uint8_t>(ld));
    ASSERT_EQ(std::memcmp(all, back, sizeof all), 0) << "language driver " << ld;
    std::set<char> distinct(there, there + sizeof there);
    ASSERT_EQ(distinct.size(), 256u) << "language driver " << ld;
    hs()->textFromTable(all, there, sizeof all, static_cast<uint8_t>(ld));
    hs()->textToTable(there, back, sizeof all, static_cast<uint8_t>(ld));
    ASSERT_EQ(std::memcmp(all, back, sizeof all), 0) << "language driver " << ld;
  }
  for (int b = 0; b < 128; ++b) EXPECT_EQ(toTable(static_cast<uint8_t>(b), 0x01), b);
}

TEST(Charset, InPlaceAndOverlapping) {
  std::string text = "caf\xe9 na\xefve";
  std::string expect = "caf\x82 na\x8bve";
  hs()->textToTable(text.data(), text.data(), text.size(), 0x01);
  EXPECT_EQ(text, expect);

  // dest one byte after source: every byte still converted from the original.
  char buf[8] = {'\xe9', '\xe9', '\xfc', 'a', 0, 0, 0, 0};
  hs()->textToTable(buf, buf + 1, 4, 0x01);
  EXPECT_EQ(std::string(buf + 1, 4), "\x82\x82\x81" "a");

  hs()->textToTable(nullptr, buf, 4, 0x01);  // null: nothing happens
  hs()->textToTable(buf, nullptr, 4, 0x01);
  hs()->textFromTable(buf, buf, 0, 0x01);

  // A negative length names no buffer: nothing is read or written.
  char small[4] = {'\xe9', 'a', 'b', 'c'};
  for (size_t length : {static_cast<size_t>(-1), SIZE_MAX / 2 + 1}) {
    hs()->textToTable(small, small, length, 0x01);
    hs()->textFromTable(small, small, length, 0x02);
    hs()->textToTable(small, small, length, 0x03);  // no conversion: no copy either
  }
  EXPECT_EQ(std::string(small, 4), "\xe9" "abc");

  char ansi[3] = {'\xe9', 'x', 0};
  char out[3] = {};
  hs()->textToTable(ansi, out, 2, 0x03);  // no conversion still copies
  EXPECT_STREQ(out, "\xe9x");
}

}  // namespace
