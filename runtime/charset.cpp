/*
** Character sets.  Three users, one set of tables:
**
**   - the host's text-to-table and text-from-table services convert byte
**     by byte between the program's character set of the host interface
**     (Windows-1252) and the code page that a table's language-driver byte
**     names (DOS 437 when it names none we know);
**   - the public API converts between the program's UTF-8 and a table's
**     code page (toUtf8, fromUtf8), refusing a character the page lacks;
**   - the expression language takes the case of letters in a code page
**     (caseMaps), so that UPPER() of a table's text gives the bytes the
**     table's code page gives that text in upper case.
**
** The characters of each code page come once, on first use, from the
** system's iconv: the Unicode character of every byte.  From them:
**
**   - the 1252 pair of maps of the host services: a 1252 byte and a table
**     byte that stand for the same character are paired; the bytes left
**     over on either side (characters the other set lacks, bytes 1252
**     leaves undefined) are then paired in ascending order, so each map is
**     a bijection and the inverse of the other: a text carried to the
**     table and back comes out as it went in, whatever its bytes;
**   - the UTF-8 encoding of each byte, and for the way back the byte of
**     each character; a byte the page leaves undefined stands for the
**     private-use character U+F700 + byte, so nothing is lost either way;
**   - the case maps, from the Unicode simple case pairs of the alphabets
**     these code pages hold (Latin, Greek, Cyrillic): a letter changes
**     case only when the page holds its partner.
**
** Layout of this file:
**   1. language-driver bytes and code pages
**   2. the characters of a code page
**   3. UTF-8
**   4. case
**   5. the host's conversion services, and their installation
*/
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/assert_sink.h"
#include "runtime/charset.h"
#include "runtime/install.h"

namespace zx::rt {
namespace {

/* 1. Language-driver bytes and code pages. */

struct Driver {
  uint8_t byte;  // header byte 29
  int page;      // the code page of the table's texts
};

// The bytes dBASE, FoxPro and the Windows programs write, by language.
// Byte 0 (no language driver) is DOS 437.
constexpr Driver kDrivers[] = {
    {0x00, 437},   {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},
    {0x09, 437},   {0x0A, 850},   {0x0B, 437},   {0x0D, 437},   {0x0E, 850},   {0x0F, 437},
    {0x10, 850},   {0x11, 437},   {0x12, 850},   {0x13, 932},   {0x14, 850},   {0x15, 437},
    {0x16, 850},   {0x17, 865},   {0x18, 437},   {0x19, 437},   {0x1A, 850},   {0x1B, 437},
    {0x1C, 863},   {0x1D, 850},   {0x1F, 852},   {0x22, 852},   {0x23, 852},   {0x24, 860},
    {0x25, 850},   {0x26, 866},   {0x37, 850},   {0x40, 852},   {0x4D, 936},   {0x4E, 949},
    {0x4F, 950},   {0x50, 874},   {0x57, 1252},  {0x58, 1252},  {0x59, 1252},  {0x64, 852},
    {0x65, 866},   {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},
    {0x6B, 857},   {0x6C, 863},   {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},
    {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256},  {0x86, 737},   {0x87, 852},   {0x88, 857},
    {0x96, 10007}, {0x97, 10029}, {0xC8, 1250},  {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
    {0xCC, 1257},
};

struct PageName {
  int page;            // code page number
  const char* iconv;   // its name for iconv
  uint8_t create;      // the language-driver byte new tables get
};

// The single-byte code pages converted, in the order pageHolding tries
// them: the Windows pages first, as a terminal's text most likely is one.
constexpr PageName kPages[] = {
    {1252, "CP1252", 0x57}, {1250, "CP1250", 0xC8}, {1251, "CP1251", 0xC9},
    {1253, "CP1253", 0xCB}, {1254, "CP1254", 0xCA}, {1257, "CP1257", 0xCC},
    {1255, "CP1255", 0x7D}, {1256, "CP1256", 0x7E}, {874, "CP874", 0x7C},
    {437, "CP437", 0x01},   {850, "CP850", 0x02},   {852, "CP852", 0x64},
    {866, "CP866", 0x65},   {737, "CP737", 0x6A},   {857, "CP857", 0x6B},
    {860, "CP860", 0x24},   {861, "CP861", 0x67},   {863, "CP863", 0x1C},
    {865, "CP865", 0x66},   {10000, "MACINTOSH", 0x04}, {10007, "MAC-CYRILLIC", 0x96},
    {10029, "MAC-CENTRALEUROPE", 0x97},
};
constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];

bool multiByte(int page) { return page == 932 || page == 936 || page == 949 || page == 950; }

int pageIndex(int page) {
  for (size_t i = 0; i < kPageCount; ++i)
    if (kPages[i].page == page) return static_cast<int>(i);
  return -1;
}

/* 2. The characters of a code page. */

constexpr uint32_t kUndefinedBase = 0xF700;  // U+F700 + byte: a byte the page leaves undefined

struct Page {
  bool ok = false;                        // iconv knew the page
  std::array<uint32_t, 256> chars{};      // the character of each byte
  std::array<bool, 256> defined{};        // the page defines the byte
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // character -> byte, by character
  CaseMaps cases{};                       // built in section 4
};

// The Unicode character of each byte; false when iconv lacks the page.
bool decodePage(const char* name, Page* p) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    p->defined[b] = r != static_cast<size_t>(-1) && il == 0 && sizeof out - ol == 4;
    p->chars[b] = p->defined[b] ? (out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t{out[3]} << 24))
                                : kUndefinedBase + static_cast<uint32_t>(b);
  }
  iconv_close(cd);
  return true;
}

void buildCases(Page* p);

const Page* pageData(int page) {
  int i = pageIndex(page);
  if (i < 0) return nullptr;
  static std::array<Page, kPageCount> pages;
  static std::array<std::once_flag, kPageCount> built;
  Page& p = pages[static_cast<size_t>(i)];
  std::call_once(built[static_cast<size_t>(i)], [&] {
    if (!decodePage(kPages[i].iconv, &p)) return;
    for (int b = 255; b >= 0; --b) p.bytes.push_back({p.chars[b], static_cast<uint8_t>(b)});
    // the lowest byte wins a character given twice: stable sort keeps it first
    std::stable_sort(p.bytes.begin(), p.bytes.end(), [](const auto& x, const auto& y) {
      return x.first < y.first || (x.first == y.first && x.second < y.second);
    });
    buildCases(&p);
    p.ok = true;
  });
  return p.ok ? &p : nullptr;
}

// The byte of character c in p, or -1.
int byteOf(const Page& p, uint32_t c) {
  if (c < 0x80 && p.chars[c] == c) return static_cast<int>(c);
  auto it = std::lower_bound(p.bytes.begin(), p.bytes.end(), c,
                             [](const std::pair<uint32_t, uint8_t>& e, uint32_t v) { return e.first < v; });
  return it != p.bytes.end() && it->first == c ? it->second : -1;
}

/* 3. UTF-8. */

void appendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character at s[*i], advancing *i past it; false (and *i unmoved) at
// a byte that starts no well-formed sequence: overlong forms, surrogates
// and characters above U+10FFFF are not UTF-8.
bool nextUtf8(std::string_view s, size_t* i, uint32_t* c) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = b(*i);
  if (lead < 0x80) {
    *c = lead;
    ++*i;
    return true;
  }
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead > 0xF4 || *i + n > s.size()) return false;
  uint32_t v = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) return false;
    v = (v << 6) | (b(*i + k) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *c = v;
  *i += n;
  return true;
}

bool ascii(std::string_view s) {
  for (char ch : s)
    if (static_cast<uint8_t>(ch) >= 0x80) return false;
  return true;
}

/* 4. Case: the Unicode simple case pairs of Latin-1, Latin Extended-A,
** Greek and Cyrillic, which are every pair a converted page holds. */

uint32_t upperOf(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;                                  // micro sign: Greek mu
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';                                 // dotless i
    if (c == 0x17F) return 'S';                                 // long s
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178) return c;
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == (oddUpper ? 0u : 1u)) ? c - 1 : c;
  }
  if (c == 0x192) return 0x191;                                 // f with hook
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c == 0x3C2) return 0x3A3;                                 // final sigma
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && c % 2 == 1) return c - 1;
  return c;
}

uint32_t lowerOf(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';                                 // I with dot above
    if (c == 0x178) return 0xFF;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == (oddUpper ? 1u : 0u)) ? c + 1 : c;
  }
  if (c == 0x191) return 0x192;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && c % 2 == 0) return c + 1;
  return c;
}

// Letters that have no case: sharp s, kra, n preceded by apostrophe, the
// Greek dialytika-tonos vowels, and the Hebrew, Arabic and Thai letters.
bool caselessLetter(uint32_t c) {
  return c == 0xDF || c == 0x138 || c == 0x149 || c == 0x390 || c == 0x3B0 ||
         (c >= 0x5D0 && c <= 0x5EA) || (c >= 0x621 && c <= 0x64A) || (c >= 0xE01 && c <= 0xE2E);
}

void buildCases(Page* p) {
  CaseMaps& m = p->cases;
  for (int b = 0; b < 256; ++b) {
    uint32_t c = p->chars[b];
    uint32_t up = upperOf(c), low = lowerOf(c);
    int ub = up == c ? -1 : byteOf(*p, up);
    int lb = low == c ? -1 : byteOf(*p, low);
    m.upper[b] = static_cast<uint8_t>(ub >= 0 ? ub : b);
    m.lower[b] = static_cast<uint8_t>(lb >= 0 ? lb : b);
    uint8_t kind = 0;
    if (up != c || low != c || caselessLetter(c)) kind |= CASE_LETTER;
    if (low != c) kind |= CASE_UPPER;
    if (up != c) kind |= CASE_LOWER;
    m.kind[b] = kind;
  }
}

CaseMaps asciiCases() {
  CaseMaps m{};
  for (int b = 0; b < 256; ++b) {
    bool up = b >= 'A' && b <= 'Z', low = b >= 'a' && b <= 'z';
    m.upper[b] = static_cast<uint8_t>(low ? b - 32 : b);
    m.lower[b] = static_cast<uint8_t>(up ? b + 32 : b);
    m.kind[b] = static_cast<uint8_t>((up || low ? CASE_LETTER : 0) | (up ? CASE_UPPER : 0) | (low ? CASE_LOWER : 0));
  }
  return m;
}

/* 5. The host's conversion services: the 1252 pair of maps of a page. */

struct Maps {
  std::array<uint8_t, 256> toTable;    // program byte -> table byte
  std::array<uint8_t, 256> fromTable;  // table byte -> program byte
};

void identity(Maps* m) {
  for (int b = 0; b < 256; ++b) m->toTable[b] = m->fromTable[b] = static_cast<uint8_t>(b);
}

void buildMaps(int page, Maps* m) {
  const Page* program = pageData(1252);
  const Page* table = pageData(page);
  if (program == nullptr || table == nullptr) {
    // Without iconv the bytes are kept: nothing is lost, only not converted.
    assertionReport("iconv_open", ("no conversion to code page " + std::to_string(page)).c_str(),
                    __FILE__, __LINE__);
    identity(m);
    return;
  }
  std::array<bool, 256> programPaired{}, tablePaired{};
  for (int b = 0; b < 256; ++b) {
    if (!program->defined[b]) continue;
    int t = byteOf(*table, program->chars[b]);
    if (t < 0 || !table->defined[t] || tablePaired[t]) continue;
    m->toTable[b] = static_cast<uint8_t>(t);
    m->fromTable[t] = static_cast<uint8_t>(b);
    programPaired[b] = tablePaired[t] = true;
  }
  // Both sides have as many bytes left over, since as many were paired.
  int c = 0;
  for (int b = 0; b < 256; ++b) {
    if (programPaired[b]) continue;
    while (tablePaired[c]) ++c;
    m->toTable[b] = static_cast<uint8_t>(c);
    m->fromTable[c] = static_cast<uint8_t>(b);
    tablePaired[c] = true;
  }
}

// The maps of a page the host services convert to; nullptr for 0 (no conversion).
const Maps* mapsFor(int page) {
  if (page == 0) return nullptr;
  static std::array<Maps, kPageCount> maps;
  static std::array<std::once_flag, kPageCount> built;
  int i = pageIndex(page);
  if (i < 0) return nullptr;
  std::call_once(built[static_cast<size_t>(i)], [&] { buildMaps(page, &maps[static_cast<size_t>(i)]); });
  return &maps[static_cast<size_t>(i)];
}

/* Byte i of the result depends only on byte i of the source, so an
** overlap with dest after source is walked from the end.  A length above
** PTRDIFF_MAX is a negative one passed as size_t and names no buffer:
** nothing is read or written. */
void convert(const char* source, char* dest, size_t length, const std::array<uint8_t, 256>* map) {
  if (source == nullptr || dest == nullptr || length == 0) return;
  if (length > static_cast<size_t>(PTRDIFF_MAX)) return;
  auto* in = reinterpret_cast<const uint8_t*>(source);
  auto* out = reinterpret_cast<uint8_t*>(dest);
  if (map == nullptr) {
    if (dest != source) std::memmove(dest, source, length);
    return;
  }
  if (out > in && out < in + length) {
    for (size_t i = length; i-- > 0;) out[i] = (*map)[in[i]];
  } else {
    for (size_t i = 0; i < length; ++i) out[i] = (*map)[in[i]];
  }
}

void hostTextToTable(const char* source, char* dest, size_t length, uint8_t languageDriver) {
  const Maps* m = mapsFor(codePageOf(languageDriver));
  convert(source, dest, length, m ? &m->toTable : nullptr);
}

void hostTextFromTable(const char* source, char* dest, size_t length, uint8_t languageDriver) {
  const Maps* m = mapsFor(codePageOf(languageDriver));
  convert(source, dest, length, m ? &m->fromTable : nullptr);
}

}  // namespace

/* Code pages. */

int tableCodePage(uint8_t languageDriver) {
  // By byte, built once: every text crossing the API asks.
  static const std::array<int, 256> pages = [] {
    std::array<int, 256> byByte{};
    std::array<bool, 256> seen{};
    for (const Driver& d : kDrivers) {
      if (seen[d.byte]) continue;  // the first entry of a byte counts
      seen[d.byte] = true;
      byByte[d.byte] = d.page;
    }
    return byByte;
  }();
  return pages[languageDriver];
}

int codePageOf(uint8_t languageDriver) {
  int page = tableCodePage(languageDriver);
  if (page == 1252 || multiByte(page)) return 0;
  return page != 0 && pageIndex(page) >= 0 ? page : 437;
}

bool convertiblePage(int page) { return pageData(page) != nullptr; }

uint8_t languageDriverOf(int page) {
  int i = pageIndex(page);
  return i >= 0 && convertiblePage(page) ? kPages[i].create : 0;
}

std::vector<int> creatablePages() {
  std::vector<int> out;
  for (const PageName& p : kPages)
    if (convertiblePage(p.page)) out.push_back(p.page);
  std::sort(out.begin(), out.end());
  return out;
}

/* UTF-8. */

std::string toUtf8(int page, std::string_view bytes) {
  const Page* p = pageData(page);
  if (p == nullptr || ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) appendUtf8(p->chars[static_cast<uint8_t>(ch)], &out);
  return out;
}

bool fromUtf8(int page, std::string_view utf8, std::string* out, TextFault* fault) {
  const Page* p = pageData(page);
  if (p == nullptr || ascii(utf8)) {
    out->assign(utf8);
    return true;
  }
  out->clear();
  out->reserve(utf8.size());
  size_t position = 0;
  for (size_t i = 0; i < utf8.size();) {
    ++position;
    size_t start = i;
    uint32_t c = 0;
    if (!nextUtf8(utf8, &i, &c)) {
      *fault = TextFault{TextFault::BadUtf8, position, static_cast<uint8_t>(utf8[i]), ""};
      return false;
    }
    int b = byteOf(*p, c);
    if (b < 0) {
      *fault = TextFault{TextFault::NotInPage, position, c, std::string(utf8.substr(start, i - start))};
      return false;
    }
    out->push_back(static_cast<char>(b));
  }
  return true;
}

std::string describeFault(const TextFault& fault) {
  char code[32];
  if (fault.kind == TextFault::BadUtf8) {
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(fault.character));
    return std::string("the byte ") + code + " (character " + std::to_string(fault.position) +
           ") is not UTF-8";
  }
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(fault.character));
  return "'" + fault.text + "' (" + code + ", character " + std::to_string(fault.position) + ")";
}

int pageHolding(std::string_view utf8) {
  if (ascii(utf8)) return 1252;
  std::vector<uint32_t> chars;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = 0;
    if (!nextUtf8(utf8, &i, &c)) return 0;
    if (c >= 0x80) chars.push_back(c);
  }
  for (const PageName& name : kPages) {
    const Page* p = pageData(name.page);
    if (p != nullptr && std::all_of(chars.begin(), chars.end(), [&](uint32_t c) { return byteOf(*p, c) >= 0; }))
      return name.page;
  }
  return 0;
}

std::string messageToUtf8(int page, std::string_view text) {
  const Page* p = pageData(page);
  if (p == nullptr || ascii(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t c = 0;
    if (nextUtf8(text, &i, &c)) {
      out.append(text.substr(start, i - start));
    } else {
      appendUtf8(p->chars[static_cast<uint8_t>(text[i])], &out);
      ++i;
    }
  }
  return out;
}

/* Case. */

const CaseMaps& caseMaps(int page) {
  static const CaseMaps kAscii = asciiCases();
  const Page* p = pageData(page);
  return p ? p->cases : kAscii;
}

const CaseMaps& convertedCaseMaps(uint8_t languageDriver) {
  static std::array<std::unique_ptr<CaseMaps>, 256> made;
  static std::array<std::once_flag, 256> built;
  std::call_once(built[languageDriver], [&] {
    const CaseMaps& table = caseMaps(tableCodePage(languageDriver));
    const Maps* m = mapsFor(codePageOf(languageDriver));
    auto conj = std::make_unique<CaseMaps>();
    for (int b = 0; b < 256; ++b) {
      uint8_t t = m ? m->toTable[b] : static_cast<uint8_t>(b);
      conj->upper[b] = m ? m->fromTable[table.upper[t]] : table.upper[t];
      conj->lower[b] = m ? m->fromTable[table.lower[t]] : table.lower[t];
      conj->kind[b] = table.kind[t];
    }
    made[languageDriver] = std::move(conj);
  });
  return *made[languageDriver];
}

/* Installation. */

void installCharsets(HostServices* s) {
  s->textToTable = hostTextToTable;
  s->textFromTable = hostTextFromTable;
}

}  // namespace zx::rt
