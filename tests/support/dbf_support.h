/*
** Helpers for the DBF driver, API and interop tests: little-endian peeks,
** a fixture with a scratch directory that closes every work area after
** each test, and a way to run a Python snippet with the system's
** interpreter (where the python3-dbf and python3-dbfread packages live).
*/
#ifndef ZX_TESTS_SUPPORT_DBF_SUPPORT_H
#define ZX_TESTS_SUPPORT_DBF_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

namespace dbftest {

uint32_t le32(const std::string& bytes, size_t at);
uint16_t le16(const std::string& bytes, size_t at);

// A fixture with a scratch directory; every work area is closed and every
// setting reset afterwards.
class DbfTest : public ::testing::Test {
 protected:
  void TearDown() override;
  zx::test::TempDir dir;
  // PEOPLE, made by the DBF driver: NAME C(10), AGE N(3,0), PAY N(8,2), BORN D, OK L; n rows NAMEi,
  // AGE 10 i (mod 1000), BORN 2000-01-01 + i - 1.
  std::string makePeople(const std::string& name, int rows);
};

// Open and create options without designated initialisers, on the built-in
// DBF driver unless another is named (the API's default is ZELTIX).
zx::OpenOptions options(const std::string& alias, bool shared = false, bool readOnly = false,
                        const std::string& driver = "DBF");
zx::CreateOptions createOptions(uint8_t languageDriver, const std::string& driver = "DBF");
// A tag in the production bag: its FOR condition ("" none), unique, descending.
zx::OrderOptions orderOptions(const std::string& forExpr, bool unique = false, bool descending = false);
// The DBF driver with everything else as the API's defaults.
zx::OpenOptions dbfOpen();
zx::CreateOptions dbfCreate();

// Runs a script with /usr/bin/python3; output gets stdout and stderr.
int runPython(const std::string& script, std::string* output);
bool pythonHas(const std::string& module);

// Skips the test, or fails it under ZX_REQUIRE_INTEROP (set where the
// packages are installed on purpose), when /usr/bin/python3 cannot import
// the module.
#define NEED_PYTHON_MODULE(module)                                                       \
  if (!dbftest::pythonHas(module)) {                                                   \
    if (std::getenv("ZX_REQUIRE_INTEROP") != nullptr)                                  \
      FAIL() << "/usr/bin/python3 cannot import " module " (ZX_REQUIRE_INTEROP is set)"; \
    GTEST_SKIP() << "/usr/bin/python3 cannot import " module;                          \
  }

// The zx::Error that body throws; nothing when it throws none.
template <typename F>
std::optional<zx::Error> errorFrom(F body) {
  try {
    body();
  } catch (const zx::Error& e) {
    return e;
  }
  return std::nullopt;
}

// The message of the zx::Error that body throws; "" when it throws none.
template <typename F>
std::string errorOf(F body) {
  try {
    body();
  } catch (const zx::Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace dbftest

#endif
