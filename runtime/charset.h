/*
** Character sets: which code page a table's language-driver byte (byte 29
** of the .DBF header) stands for, the characters of each code page, the
** conversion of texts between a code page and UTF-8, and the case of
** letters in a code page.  Every conversion of text in the runtime is
** made here: the host's text-to-table and text-from-table services (the
** program's Windows-1252 and a table's code page, option 1), the public
** API's UTF-8 boundary and the expression language's case maps.
**
** Layout: code pages, UTF-8, case.
*/
#ifndef ZX_RUNTIME_CHARSET_H
#define ZX_RUNTIME_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zx::rt {

/* Code pages. */

// As the host's conversion services read the byte: 437, 850, 852, ... or
// 0 when the table's bytes are the program's own (Windows ANSI, and
// multi-byte sets that are left unconverted); a byte the runtime does not
// know gives 437.
int codePageOf(uint8_t languageDriver);

// The code page a table's texts are in: 1252 for the Windows ANSI bytes,
// 437 for byte 0 (no language driver: DOS), 932 for Shift-JIS, ...; 0 for
// a byte this runtime does not know.
int tableCodePage(uint8_t languageDriver);

// Whether texts of a code page convert to and from UTF-8.  Multi-byte sets,
// pages the system's iconv lacks and 0 are kept byte for byte.
bool convertiblePage(int page);

// The language-driver byte new tables of a code page get; 0 when the page
// is not convertible or has none.
uint8_t languageDriverOf(int page);

// The pages languageDriverOf gives a byte for, ascending.
std::vector<int> creatablePages();

/* UTF-8.  A byte a code page leaves undefined reads as the private-use
** character U+F700 + byte, so every text goes to UTF-8 and back unchanged. */

// A text of page as UTF-8; the bytes as they are when page is not convertible.
std::string toUtf8(int page, std::string_view bytes);

// Why a UTF-8 text cannot be written in a code page.
struct TextFault {
  enum Kind { None, BadUtf8, NotInPage } kind = None;
  size_t position = 0;     // 1-based character at which it went wrong
  uint32_t character = 0;  // NotInPage: the character; BadUtf8: the first bad byte
  std::string text;        // NotInPage: the character as UTF-8
};

// utf8 written in page into *out (the bytes as they are when page is not
// convertible).  False, with *fault filled, for a text that is not UTF-8
// or holds a character page lacks; *out is then unspecified.
bool fromUtf8(int page, std::string_view utf8, std::string* out, TextFault* fault);

// "'Ж' (U+0416, character 3)" for messages.
std::string describeFault(const TextFault& fault);

// The first convertible code page that holds every character of utf8, in
// the order 1252, 1250, 1251, 1253, 1254, 1257, 1255, 1256, 874, then the
// DOS pages; 1252 for ASCII, 0 when none holds them all or the text is
// not UTF-8.
int pageHolding(std::string_view utf8);

// A message that may quote texts in page among UTF-8 ones (paths, names):
// what is valid UTF-8 is kept, every other byte is read in page.
std::string messageToUtf8(int page, std::string_view text);

/* Case. */

struct CaseMaps {
  uint8_t upper[256];  // the byte each byte becomes in upper case
  uint8_t lower[256];  // ... in lower case
  uint8_t kind[256];   // CASE_* bits of each byte
};
enum : uint8_t {
  CASE_LETTER = 1,  // a letter: one with a case, or one of the few without (sharp s, Hebrew, ...)
  CASE_UPPER = 2,   // an upper-case letter (it has a lower-case one, in the page or not)
  CASE_LOWER = 4    // a lower-case letter
};

// The case of letters in page: the Unicode case pairs whose both letters
// the page holds.  ASCII letters only for 0 and pages that are not
// convertible (a multi-byte set's second bytes may be ASCII).
const CaseMaps& caseMaps(int page);

// The same for texts that the host's text-from-table service brought from
// a table with this language-driver byte into the program's Windows-1252
// (option 1): a byte is taken back to the table's, mapped there and
// brought again, so that keys built from such texts have the bytes the
// table's code page gives them.
const CaseMaps& convertedCaseMaps(uint8_t languageDriver);

}  // namespace zx::rt

#endif
