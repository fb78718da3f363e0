// A tour of the host runtime's services, through HostServicesGet() alone,
// the way a table driver sees them: a program on the shared runtime that
// sees only host/ (tests/CMakeLists.txt runs it as the test host_view.demo,
// which passes when it ends with "All steps done.").
//
//   host_view_demo [examples-directory]
//
// It reads people.csv from the examples directory (when given) through the
// file services, then in a fresh temporary directory writes and reads back
// pages of a scratch file through the page cache, takes and gives back a
// byte-range lock, and shows number text, dates and a character-set
// conversion.  The temporary directory is removed at the end.
//
// Layout: helpers, the steps (one function each), main.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/lock_protocol.h"
#include "host/services.h"

namespace {

const HostServices* hs = nullptr;  // the runtime's table
int failures = 0;                  // steps that went wrong

void fail(const std::string& what) {
  std::printf("  FAILED: %s\n", what.c_str());
  ++failures;
}

std::string hex(const char* bytes, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(bytes[i]));
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

// Step 1: a file of the examples, read through the file services.
void readExample(const std::string& dir) {
  std::string name = dir + "/people.csv";
  std::printf("Reading %s through the file services\n", name.c_str());
  ErrorInfo err{};
  char tried[HOST_PATH_MAX] = "";
  int32_t h = hs->openFile(name.c_str(), ".csv", HOST_OPEN_SHARED, &err, tried);
  if (h < 0) {
    fail("cannot open " + std::string(tried) + ": " + std::strerror(static_cast<int>(err.systemCode)));
    return;
  }
  int64_t size = hs->seekFile(h, 0, 2);
  hs->seekFile(h, 0, 0);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  int64_t got = hs->readFile(h, text.data(), text.size());
  hs->closeFile(h);
  if (got != size) {
    fail("short read of " + name);
    return;
  }
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  std::printf("  %lld bytes, %zu lines; header: %s\n", static_cast<long long>(size), lines,
              text.substr(0, text.find('\n')).c_str());

  // The first person's date of birth, "YYYY-MM-DD" in the third column.
  size_t row = text.find('\n') + 1, col = row;
  for (int i = 0; i < 2 && col != std::string::npos; ++i) col = text.find(',', col) + 1;
  int y = 0, m = 0, d = 0;
  if (col != std::string::npos && std::sscanf(text.c_str() + col, "%d-%d-%d", &y, &m, &d) == 3) {
    int32_t julian = hs->julianFromDate(y, m, d);
    char digits[9];
    hs->dateDigits(julian, digits);
    std::printf("  first person born %04d-%02d-%02d: day number %d, stored as \"%s\"\n", y, m, d,
                julian, digits);
  }
}

// Step 2: pages of a scratch file through the page cache, and a lock.
void scratchFile(const std::filesystem::path& dir) {
  std::string name = (dir / "scratch").string();
  std::printf("Scratch file %s.dat\n", name.c_str());
  ErrorInfo err{};
  char tried[HOST_PATH_MAX] = "";
  int32_t h = hs->openFile(name.c_str(), ".dat",
                           HOST_OPEN_CREATE | HOST_OPEN_READWRITE | HOST_OPEN_SHARED, &err, tried);
  if (h < 0) {
    fail("cannot create " + std::string(tried) + ": " + std::strerror(static_cast<int>(err.systemCode)));
    return;
  }
  const char* words[2] = {"first page", "second page"};
  for (int i = 0; i < 2; ++i) {
    uint8_t* page = hs->newPage(h, static_cast<uint64_t>(i) * HOST_PAGE_SIZE, HOST_PAGE_SIZE);
    if (page == nullptr) {
      fail("new page " + std::to_string(i));
      hs->closeFile(h);
      return;
    }
    std::memcpy(page, words[i], std::strlen(words[i]));
  }
  if (hs->flushPages(h, 1) != 0) fail("flush and commit");
  hs->dropPages(h);  // the next reads come from the disk
  std::printf("  wrote 2 pages, flushed and committed; file size %lld bytes\n",
              static_cast<long long>(hs->seekFile(h, 0, 2)));
  for (int i = 0; i < 2; ++i) {
    const uint8_t* page = hs->readPage(h, static_cast<uint64_t>(i) * HOST_PAGE_SIZE, HOST_PAGE_SIZE);
    bool same = page != nullptr && std::memcmp(page, words[i], std::strlen(words[i])) == 0;
    std::printf("  page at %d reads back \"%s\": %s\n", i * HOST_PAGE_SIZE, words[i], same ? "yes" : "no");
    if (!same) fail("page " + std::to_string(i) + " read back");
  }

  const uint64_t headerByte = LOCK_HEADER_BYTE;  // where dBASE IV locks a file's header
  int32_t locked = hs->lockRegion(h, headerByte, 1);
  std::printf("  lock of byte 0x%llX: %s\n", static_cast<unsigned long long>(headerByte),
              locked ? "taken" : "refused");
  if (!locked) fail("lock");
  if (locked && !hs->unlockRegion(h, headerByte, 1)) fail("unlock");
  if (locked) std::printf("  lock given back\n");
  if (hs->closeFile(h) != 0) fail("close");
}

// Step 3: values as text.
void numbersDatesText() {
  std::printf("Numbers, dates and character sets\n");
  char text[64];
  const struct {
    double value;
    int width, decimals;
  } numbers[] = {{2.675, 8, 2}, {-0.5, 4, 0}, {1234567.891, 12, 3}, {99999, 3, 0}};
  for (const auto& n : numbers) {
    char plain[64];
    hs->numberToText(n.value, 0, -1, plain, sizeof plain);  // as many decimals as it has
    hs->numberToText(n.value, n.width, n.decimals, text, sizeof text);
    std::printf("  %s in %d with %d decimals: \"%s\"\n", plain, n.width, n.decimals, text);
  }
  Item number{};
  hs->putInteger(&number, 42);
  hs->__Str(&number, -1, 0, text, sizeof text);
  std::printf("  the integer 42 in its own width: \"%s\"\n", text);

  int32_t today = hs->today();
  int32_t y, m, d;
  hs->dateFromJulian(today, &y, &m, &d);
  char digits[9];
  hs->dateDigits(today, digits);
  std::printf("  today is %04d-%02d-%02d, day number %d, digits \"%s\"\n", y, m, d, today, digits);

  const char program[] = "Caf\xe9 M\xfcller";  // Windows-1252
  char table[sizeof program];
  hs->textToTable(program, table, sizeof program - 1, 0x01);
  char back[sizeof program];
  hs->textFromTable(table, back, sizeof table - 1, 0x01);
  std::printf("  \"Caf\\xE9 M\\xFCller\" in code page 437: %s\n", hex(table, sizeof program - 1).c_str());
  std::printf("  and back to Windows-1252: %s\n",
              std::memcmp(program, back, sizeof program - 1) == 0 ? "unchanged" : "CHANGED");
  if (std::memcmp(program, back, sizeof program - 1) != 0) fail("character-set round trip");
}

}  // namespace

int main(int argc, char** argv) {
  hs = HostServicesGet();
  if (hs == nullptr || hs->version != HOST_VERSION) {
    std::fprintf(stderr, "host_view_demo: the host services are missing or of another version\n");
    return 1;
  }
  std::printf("Host services version %u\n", hs->version);
  if (argc > 1 && hs->openFile != nullptr) readExample(argv[1]);

  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "zeltix_demo_XXXXXX").string();
  if (ec || mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "host_view_demo: cannot make a temporary directory: %s\n", std::strerror(errno));
    return 1;
  }
  std::filesystem::path dir(pattern);
  if (hs->openFile != nullptr && hs->newPage != nullptr && hs->lockRegion != nullptr)
    scratchFile(dir);
  else
    std::printf("File, page and lock services are not in this runtime yet\n");
  std::filesystem::remove_all(dir, ec);

  numbersDatesText();
  if (failures != 0) {
    std::printf("%d steps failed.\n", failures);
    return 1;
  }
  std::printf("All steps done.\n");
  return 0;
}
