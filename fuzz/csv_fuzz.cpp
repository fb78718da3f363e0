/*
** libFuzzer entry for the shell's CSV reader: every input is a CSV text.
** It is parsed, and what parses is written back with the CSV writer and
** parsed again, which must give the same header and records.  Then the
** text is imported into a table with a field of every type (APPEND FROM),
** made once and restored before each run, so that the conversion of every
** value is reached too.  Failures are ShellError or zx::Error; nothing may
** crash or read out of bounds.
*/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/csv.h"
#include "cli/error.h"
#include "cli/shell.h"
#include "fuzz/fuzz_files.h"
#include "runtime/assert_sink.h"
#include "zeltix/zeltix.h"

namespace {

namespace fs = std::filesystem;
using zxfuzz::fileNamed;
using zxfuzz::slurp;
using zxfuzz::spill;

struct Files {
  std::string dir, dbf, dbt, csv;  // paths
  std::string dbfBytes, dbtBytes;  // the empty table as made
};

const Files& files() {
  static Files* made = [] {
    auto* f = new Files;
    f->dir = zxfuzz::scratchDirectory("zx_csv_fuzz");
    f->dbf = f->dir + "/t.dbf";
    f->csv = f->dir + "/in.csv";
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(f->dbf,
                    {{"NAME", 'C', 10}, {"QTY", 'N', 7, 2}, {"RATE", 'F', 12, 4}, {"BORN", 'D'}, {"OK", 'L'},
                     {"NOTES", 'M'}},
                    create);
    f->dbt = fileNamed(f->dir, "t.dbt");
    f->dbfBytes = slurp(f->dbf);
    f->dbtBytes = slurp(f->dbt);
    return f;
  }();
  return *made;
}

std::string written(const zx::cli::CsvTable& table) {
  std::string out = zx::cli::csvRecord(table.header.fields);
  for (const zx::cli::CsvRow& row : table.rows) out += zx::cli::csvRecord(row.fields);
  return out;
}

void roundTrip(const std::string& text) {
  zx::cli::CsvTable first;
  try {
    first = zx::cli::parseCsv(text, "in.csv");
  } catch (const zx::cli::ShellError&) {
    return;
  }
  if (first.header.fields.empty()) std::abort();
  for (const zx::cli::CsvRow& row : first.rows)
    if (row.fields.size() > first.header.fields.size() || row.line <= first.header.line) std::abort();
  zx::cli::CsvTable second = zx::cli::parseCsv(written(first), "again.csv");  // must parse
  if (second.header.fields != first.header.fields || second.rows.size() != first.rows.size()) std::abort();
  for (size_t r = 0; r < first.rows.size(); ++r)
    if (second.rows[r].fields != first.rows[r].fields) std::abort();
}

void import(const Files& f, const std::string& text) {
  spill(f.dbf, f.dbfBytes);
  spill(f.dbt, f.dbtBytes);
  spill(f.csv, text);
  zx::OpenOptions open;
  open.driver = "ZELTIX";
  try {
    zx::Table t = zx::openTable(f.dbf, open);
    zx::cli::Session session;
    std::ofstream sink;
    session.out = &sink;
    zx::cli::runCommand(session, "APPEND FROM \"" + f.csv + "\"");
    t.top();
    for (uint32_t n = 1; n <= t.fieldCount(); ++n) t.get(n).text();
  } catch (const zx::cli::ShellError&) {
  } catch (const zx::Error&) {
  }
  zx::closeAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zx::rt::setAssertionSink([](const zx::rt::AssertionRecord&) {});
  files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  roundTrip(text);
  import(files(), text);
  return 0;
}
