// Tests of the character sets: the host's services (known letters, the
// choice of code page by language-driver byte, lossless round trips of
// every byte, conversion in place), UTF-8 both ways with its refusals, and
// the case of letters in each code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
  EXPECT_EQ(zx::rt::codePageOf(0x65), 866);  // Russian MS-DOS
  EXPECT_EQ(zx::rt::codePageOf(0x66), 865);  // Nordic MS-DOS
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

/* UTF-8 and the code pages of the language-driver bytes. */

TEST(Charset, LanguageDriverBytesNameTheirCodePages) {
  struct Case {
    uint8_t byte;
    int page;          // tableCodePage
    bool convertible;  // texts go to UTF-8 and back
  } cases[] = {
      {0x00, 437, true},  {0x01, 437, true},  {0x1B, 437, true},  {0x02, 850, true},
      {0x64, 852, true},  {0x26, 866, true},  {0x65, 866, true},  {0x66, 865, true},
      {0x03, 1252, true}, {0x57, 1252, true}, {0xC8, 1250, true}, {0xC9, 1251, true},
      {0x13, 932, false}, {0x7A, 936, false}, {0x68, 895, false}, {0xEE, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zx::rt::tableCodePage(c.byte), c.page) << int(c.byte);
    EXPECT_EQ(zx::rt::convertiblePage(c.page), c.convertible) << int(c.byte);
  }
  // every page a table can be created in reads back as that page
  std::vector<int> pages = zx::rt::creatablePages();
  for (int page : {437, 850, 852, 866, 1250, 1251, 1252})
    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
  for (int page : pages) EXPECT_EQ(zx::rt::tableCodePage(zx::rt::languageDriverOf(page)), page) << page;
  EXPECT_EQ(zx::rt::languageDriverOf(1252), 0x57);
  EXPECT_EQ(zx::rt::languageDriverOf(866), 0x65);
  EXPECT_EQ(zx::rt::languageDriverOf(932), 0);
  EXPECT_EQ(zx::rt::languageDriverOf(999), 0);
}

TEST(Charset, UtfEightOfKnownCharacters) {
  struct Case {
    int page;
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {1252, "José €", "Jos\xE9 \x80"}, {1250, "Dvořák", "Dvo\xF8\xE1k"},
      {866, "Жора", "\x86\xAE\xE0\xA0"},  {1251, "Жора", "\xC6\xEE\xF0\xE0"},
      {437, "café", "caf\x82"},         {852, "Dvořák", "Dvo\xFD\xA0k"},
      {0, "\xE9 raw", "\xE9 raw"},        // no page: bytes as they are
  };
  for (const Case& c : cases) {
    std::string bytes;
    zx::rt::TextFault fault;
    ASSERT_TRUE(zx::rt::fromUtf8(c.page, c.utf8, &bytes, &fault)) << c.utf8;
    EXPECT_EQ(bytes, c.bytes) << c.page << " " << c.utf8;
    EXPECT_EQ(zx::rt::toUtf8(c.page, c.bytes), c.utf8) << c.page;
  }
}

// Every byte of every page goes to UTF-8 and comes back, undefined ones too.
TEST(Charset, EveryByteOfEveryPageRoundTripsThroughUtfEight) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  for (int page : zx::rt::creatablePages()) {
    std::string utf8 = zx::rt::toUtf8(page, all), back;
    zx::rt::TextFault fault;
    ASSERT_TRUE(zx::rt::fromUtf8(page, utf8, &back, &fault)) << page << ": " << zx::rt::describeFault(fault);
    ASSERT_EQ(back, all) << page;
  }
  EXPECT_EQ(zx::rt::toUtf8(1252, "\x81"), "\xEF\x9E\x81");  // undefined in 1252: U+F781
}

TEST(Charset, TextsThatCannotBeWrittenAreRefusedNamingTheCharacter) {
  struct Case {
    int page;
    const char* utf8;
    zx::rt::TextFault::Kind kind;
    size_t position;
    uint32_t character;
  } cases[] = {
      {1252, "ab Жора", zx::rt::TextFault::NotInPage, 4, 0x416},
      {866, "café", zx::rt::TextFault::NotInPage, 4, 0xE9},
      {1252, "\xE9t\xE9", zx::rt::TextFault::BadUtf8, 1, 0xE9},         // Windows-1252, not UTF-8
      {1252, "ok\xC3", zx::rt::TextFault::BadUtf8, 3, 0xC3},             // cut short
      {1252, "\xC0\xAF", zx::rt::TextFault::BadUtf8, 1, 0xC0},           // overlong '/'
      {1252, "\xED\xA0\x80", zx::rt::TextFault::BadUtf8, 1, 0xED},       // a surrogate
      {1252, "\xF4\x90\x80\x80", zx::rt::TextFault::BadUtf8, 1, 0xF4},   // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::string bytes;
    zx::rt::TextFault fault;
    EXPECT_FALSE(zx::rt::fromUtf8(c.page, c.utf8, &bytes, &fault)) << c.utf8;
    EXPECT_EQ(fault.kind, c.kind) << c.utf8;
    EXPECT_EQ(fault.position, c.position) << c.utf8;
    EXPECT_EQ(fault.character, c.character) << c.utf8;
  }
  std::string bytes;
  zx::rt::TextFault fault;
  zx::rt::fromUtf8(1252, "Жора", &bytes, &fault);
  EXPECT_EQ(zx::rt::describeFault(fault), "'Ж' (U+0416, character 1)");
}

TEST(Charset, ThePageThatHoldsATextAndMessagesInUtfEight) {
  EXPECT_EQ(zx::rt::pageHolding("plain"), 1252);
  EXPECT_EQ(zx::rt::pageHolding("Müller €"), 1252);
  EXPECT_EQ(zx::rt::pageHolding("Dvořák"), 1250);
  EXPECT_EQ(zx::rt::pageHolding("Жора"), 1251);
  EXPECT_EQ(zx::rt::pageHolding("Жора é"), 0);  // no one page holds both
  EXPECT_EQ(zx::rt::pageHolding("\xE9"), 0);     // not UTF-8
  // a message quoting a 1252 text beside a UTF-8 path
  EXPECT_EQ(zx::rt::messageToUtf8(1252, "/tmp/ü.dbf: 'caf\xE9' +"), "/tmp/ü.dbf: 'café' +");
}

/* Case. */

// Windows-1252 keeps the case maps it always had: keys built from its
// texts must not change.
TEST(Charset, WindowsAnsiCaseIsAsItWas) {
  const zx::rt::CaseMaps& m = zx::rt::caseMaps(1252);
  auto oldUpper = [](int b) {
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) return b - 32;
    switch (b) {
      case 0x9A: return 0x8A;
      case 0x9C: return 0x8C;
      case 0x9E: return 0x8E;
      case 0xFF: return 0x9F;
      default: return b;
    }
  };
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(m.upper[b], oldUpper(b)) << b;
    if (oldUpper(b) != b) {
      ASSERT_EQ(m.lower[oldUpper(b)], b) << b;
    }
  }
}

TEST(Charset, CaseOfLettersInEachCodePage) {
  struct Case {
    int page;
    const char* lower;  // UTF-8
    const char* upper;  // UTF-8: what upper gives, and lower gives back
  } cases[] = {
      {866, "жёра", "ЖЁРА"}, {1251, "жёра", "ЖЁРА"}, {1250, "dvořák", "DVOŘÁK"},
      {852, "dvořák", "DVOŘÁK"}, {437, "éüñ", "ÉÜÑ"}, {1253, "άλφα", "ΆΛΦΑ"},
      {1257, "ąčęėįšųūž", "ĄČĘĖĮŠŲŪŽ"},
  };
  for (const Case& c : cases) {
    const zx::rt::CaseMaps& m = zx::rt::caseMaps(c.page);
    std::string low, up;
    zx::rt::TextFault fault;
    ASSERT_TRUE(zx::rt::fromUtf8(c.page, c.lower, &low, &fault)) << c.lower;
    ASSERT_TRUE(zx::rt::fromUtf8(c.page, c.upper, &up, &fault)) << c.upper;
    std::string gotUp = low, gotLow = up;
    for (char& ch : gotUp) ch = static_cast<char>(m.upper[static_cast<uint8_t>(ch)]);
    for (char& ch : gotLow) ch = static_cast<char>(m.lower[static_cast<uint8_t>(ch)]);
    EXPECT_EQ(zx::rt::toUtf8(c.page, gotUp), c.upper) << c.page;
    EXPECT_EQ(zx::rt::toUtf8(c.page, gotLow), c.lower) << c.page;
    EXPECT_TRUE(m.kind[static_cast<uint8_t>(up[0])] & zx::rt::CASE_UPPER) << c.page;
    EXPECT_TRUE(m.kind[static_cast<uint8_t>(low[0])] & zx::rt::CASE_LOWER) << c.page;
  }
  // a letter whose partner the page lacks keeps its case, and stays a letter
  const zx::rt::CaseMaps& dos = zx::rt::caseMaps(437);
  EXPECT_EQ(dos.upper[0xA0], 0xA0);  // a acute: 437 has no A acute
  EXPECT_TRUE(dos.kind[0xA0] & zx::rt::CASE_LETTER);
  EXPECT_FALSE(dos.kind[0xB3] & zx::rt::CASE_LETTER);  // box drawing
  // with no page only ASCII letters change: a multi-byte set's bytes stay
  const zx::rt::CaseMaps& none = zx::rt::caseMaps(0);
  EXPECT_EQ(none.upper['a'], 'A');
  EXPECT_EQ(none.upper[0xE9], 0xE9);
}

// Texts the host's conversion brought into 1252 change case as in the
// table's page: upper case there, brought back, is the view's upper case.
TEST(Charset, ConvertedTextsChangeCaseAsInTheTablesPage) {
  for (uint8_t ld : {uint8_t{0x65}, uint8_t{0x01}, uint8_t{0xC8}, uint8_t{0x57}, uint8_t{0xEE}}) {
    const zx::rt::CaseMaps& table = zx::rt::caseMaps(zx::rt::convertiblePage(zx::rt::tableCodePage(ld))
                                                         ? zx::rt::tableCodePage(ld)
                                                         : 0);
    const zx::rt::CaseMaps& view = zx::rt::convertedCaseMaps(ld);
    for (int b = 0; b < 256; ++b) {
      uint8_t t = toTable(static_cast<uint8_t>(b), ld);
      ASSERT_EQ(toTable(view.upper[b], ld), table.upper[t]) << int(ld) << " " << b;
      ASSERT_EQ(toTable(view.lower[b], ld), table.lower[t]) << int(ld) << " " << b;
    }
  }
}

}  // namespace
