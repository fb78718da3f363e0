/*
** Character sets: text-to-table and text-from-table convert between the
** program's character set (Windows-1252) and the code page that a table's
** language-driver byte names (DOS 437 when it names none we know).
**
** Each code page gets a pair of 256-byte maps, built once on first use
** from the system's iconv by way of Unicode: a 1252 byte and a table byte
** that stand for the same character are paired.  The bytes left over on
** either side (characters the other set lacks, bytes 1252 leaves
** undefined) are then paired in ascending order, so each map is a
** bijection and the inverse of the other: a text carried to the table and
** back comes out as it went in, whatever its bytes.
**
** Layout of this file:
**   1. code pages of the language-driver bytes
**   2. building the maps
**   3. the conversion services
**   4. installation
*/
#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/assert_sink.h"
#include "runtime/charset.h"
#include "runtime/install.h"

namespace zx::rt {
namespace {

/* 1. Code pages of the language-driver bytes. */

constexpr int kNoConversion = 0;  // the table uses the program's own set
constexpr int kDefaultPage = 437;  // no byte, or one this table does not list

}  // namespace

// The code pages that .DBF language-driver bytes stand for.
// Multi-byte sets (Shift-JIS, GBK, Big5, Korean) are not converted byte
// by byte: their bytes are kept as they are.
int codePageOf(uint8_t languageDriver) {
  switch (languageDriver) {
    case 0x03: case 0x57: case 0x58: case 0x59:  // Windows ANSI 1252
    case 0x13: case 0x4D: case 0x4E: case 0x4F:  // multi-byte sets
    case 0x78: case 0x79: case 0x7A: case 0x7B:
      return kNoConversion;
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14:
    case 0x16: case 0x1A: case 0x1D: case 0x25: case 0x37:
      return 850;
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64:
      return 852;
    case 0x08: case 0x17: case 0x65:
      return 865;
    case 0x26: case 0x66:
      return 866;
    case 0x24: return 860;
    case 0x1C: return 863;
    case 0x67: return 861;
    case 0x6A: return 737;
    case 0x6B: return 857;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    default: return kDefaultPage;
  }
}

namespace {

/* 2. Building the maps. */

struct Maps {
  std::array<uint8_t, 256> toTable;    // program byte -> table byte
  std::array<uint8_t, 256> fromTable;  // table byte -> program byte
};

constexpr int kPages[] = {437, 850, 852, 857, 860, 861, 863, 865, 866, 737, 1250, 1251, 1253, 1254};
constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];

// The Unicode character of each byte of a code page; -1 where it has none.
bool decodePage(const std::string& name, std::array<int64_t, 256>* chars) {
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1) || il != 0 || sizeof out - ol != 4) {
      (*chars)[b] = -1;
    } else {
      (*chars)[b] = out[0] | (out[1] << 8) | (out[2] << 16) | (int64_t{out[3]} << 24);
    }
  }
  iconv_close(cd);
  return true;
}

void identity(Maps* m) {
  for (int b = 0; b < 256; ++b) m->toTable[b] = m->fromTable[b] = static_cast<uint8_t>(b);
}

void buildMaps(int page, Maps* m) {
  std::array<int64_t, 256> program{}, table{};
  if (!decodePage("CP1252", &program) || !decodePage("CP" + std::to_string(page), &table)) {
    // Without iconv the bytes are kept: nothing is lost, only not converted.
    assertionReport("iconv_open", ("no conversion to code page " + std::to_string(page)).c_str(),
                    __FILE__, __LINE__);
    identity(m);
    return;
  }
  std::unordered_map<int64_t, int> tableByte;  // character -> table byte
  for (int c = 255; c >= 0; --c)
    if (table[c] >= 0) tableByte[table[c]] = c;  // the lowest byte wins a character given twice
  std::array<bool, 256> programPaired{}, tablePaired{};
  for (int b = 0; b < 256; ++b) {
    if (program[b] < 0) continue;
    auto it = tableByte.find(program[b]);
    if (it == tableByte.end() || tablePaired[it->second]) continue;
    m->toTable[b] = static_cast<uint8_t>(it->second);
    m->fromTable[it->second] = static_cast<uint8_t>(b);
    programPaired[b] = tablePaired[it->second] = true;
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

const Maps* mapsFor(int page) {
  static std::array<Maps, kPageCount> maps;
  static std::array<std::once_flag, kPageCount> built;
  for (size_t i = 0; i < kPageCount; ++i) {
    if (kPages[i] != page) continue;
    std::call_once(built[i], [&] { buildMaps(page, &maps[i]); });
    return &maps[i];
  }
  return nullptr;
}

/* 3. The conversion services.  Byte i of the result depends only on byte
** i of the source, so an overlap with dest after source is walked from
** the end.  A length above PTRDIFF_MAX is a negative one passed as size_t
** and names no buffer: nothing is read or written. */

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
  int page = codePageOf(languageDriver);
  const Maps* m = page == kNoConversion ? nullptr : mapsFor(page);
  convert(source, dest, length, m ? &m->toTable : nullptr);
}

void hostTextFromTable(const char* source, char* dest, size_t length, uint8_t languageDriver) {
  int page = codePageOf(languageDriver);
  const Maps* m = page == kNoConversion ? nullptr : mapsFor(page);
  convert(source, dest, length, m ? &m->fromTable : nullptr);
}

}  // namespace

/* 4. Installation. */

void installCharsets(HostServices* s) {
  s->textToTable = hostTextToTable;
  s->textFromTable = hostTextFromTable;
}

}  // namespace zx::rt
