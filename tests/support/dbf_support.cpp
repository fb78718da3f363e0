// Helpers for the DBF, API and interop tests (see dbf_support.h).
#include "tests/support/dbf_support.h"

#include "runtime/settings.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dbftest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zx_dbf_XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

uint32_t le32(const std::string& b, size_t at) {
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

zx::CreateOptions createOptions(uint8_t languageDriver) {
  zx::CreateOptions o;
  o.languageDriver = languageDriver;
  return o;
}

void DbfTest::TearDown() {
  zx::closeAll();
  zx::rt::resetSettings();
}

std::string DbfTest::makePeople(const std::string& name, int rows) {
  std::string path = dir.file(name);
  zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"PAY", 'N', 8, 2},
                         {"BORN", 'D', 0, 0}, {"OK", 'L', 0, 0}});
  zx::Table t = zx::openTable(path, dbftest::options("MAKE", false, false, "DBF"));
  for (int i = 1; i <= rows; ++i) {
    t.append();
    t.put("NAME", "NAME" + std::to_string(i));
    t.put("AGE", (i * 10) % 1000);
    t.put("PAY", zx::Value::number(i * 1.5, 8, 2));
    t.put("BORN", zx::Date{zx::Date::fromYmd(2000, 1, 1).julian + i - 1});
    t.put("OK", i % 2 == 1);
  }
  t.close();
  return path;
}

int runPython(const std::string& script, std::string* output) {
  std::string file = (std::filesystem::temp_directory_path() /
                      ("zx_py_" + std::to_string(getpid()) + "_" + std::to_string(std::rand()) + ".py"))
                         .string();
  writeBytes(file, script);
  std::string command = "/usr/bin/python3 -W ignore " + file + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  }
  int status = pipe ? pclose(pipe) : -1;
  std::remove(file.c_str());
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool pythonHas(const std::string& module) {
  return runPython("import " + module + "\n", nullptr) == 0;
}

}  // namespace dbftest
