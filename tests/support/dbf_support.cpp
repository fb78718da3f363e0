// Helpers for the DBF, API and interop tests (see dbf_support.h).
#include "tests/support/dbf_support.h"

#include "runtime/settings.h"

#include <sys/wait.h>

#include <cstdio>

namespace dbftest {

uint32_t le32(const std::string& b, size_t at) {
  // The cast to uint8_t stops a char of 0x80 or more from spreading its sign over the other bytes.
  // The top byte is widened to uint32_t first, because shifting it as an int would reach the sign
  // bit. Bytes 01 02 00 80 give 0x80000201. The caller makes sure that at + 3 is inside b.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

zx::OpenOptions options(const std::string& alias, bool shared, bool readOnly, const std::string& driver) {
  zx::OpenOptions o;
  o.alias = alias;
  o.shared = shared;
  o.readOnly = readOnly;
  o.driver = driver;
  return o;
}

zx::CreateOptions createOptions(uint8_t languageDriver, const std::string& driver) {
  zx::CreateOptions o;
  o.languageDriver = languageDriver;
  o.driver = driver;
  return o;
}

zx::OrderOptions orderOptions(const std::string& forExpr, bool unique, bool descending) {
  zx::OrderOptions o;
  o.forExpr = forExpr;
  o.unique = unique;
  o.descending = descending;
  return o;
}

zx::OpenOptions dbfOpen() { return options(""); }
zx::CreateOptions dbfCreate() { return createOptions(0); }

void DbfTest::TearDown() {
  // Work areas close while the test's settings are still in force and before the fixture's
  // directory is destroyed.
  zx::closeAll();
  zx::rt::resetSettings();
}

std::string DbfTest::makePeople(const std::string& name, int rows) {
  std::string path = dir.file(name);
  zx::CreateOptions create = dbfCreate();
  create.replace = true;  // a test may make its table again
  zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"PAY", 'N', 8, 2},
                         {"BORN", 'D', 0, 0}, {"OK", 'L', 0, 0}}, create);
  zx::Table t = zx::openTable(path, dbftest::options("MAKE", false, false, "DBF"));
  for (int i = 1; i <= rows; ++i) {
    t.append();
    t.put("NAME", "NAME" + std::to_string(i));
    // The remainder keeps the value within the three digits of AGE: row 99 has 990, row 100 has 0.
    t.put("AGE", (i * 10) % 1000);
    t.put("PAY", zx::Value::number(i * 1.5, 8, 2));
    // Day numbers are added, so months roll over by themselves: row 1 is 2000-01-01 and row 32 is
    // 2000-02-01.
    t.put("BORN", zx::Date{zx::Date::fromYmd(2000, 1, 1).julian + i - 1});
    t.put("OK", i % 2 == 1);
  }
  // The table was opened unshared; closing it here lets the test open it in the mode it needs.
  t.close();
  return path;
}

int runPython(const std::string& script, std::string* output) {
  zx::test::TempDir scratch;
  std::string file = scratch.file("script.py");
  zx::test::writeBytes(file, script);
  // The script goes through a file so that its text needs no shell quoting. Joining stderr to the
  // pipe puts a Python traceback into output.
  std::string command = "/usr/bin/python3 -W ignore " + file + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  }
  // When popen fails, the status of -1 does not read as a normal exit on Linux, so the result is
  // -1 as well.
  int status = pipe ? pclose(pipe) : -1;
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool pythonHas(const std::string& module) {
  return runPython("import " + module + "\n", nullptr) == 0;
}

}  // namespace dbftest
