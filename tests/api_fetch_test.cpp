// Table::fetch, the block read: the same records, values and final
// position as skip() and get() record by record, in every order and
// setting; number fields read as the library parser reads them; the
// refusals.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/io_cache.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;

class ApiFetch : public DbfTest {
 protected:
  // T: every field kind, n records on ZELTIX, every seventh deleted and
  // record 5 blank; tags NAME (each name on five records), AMT
  // (descending), SOME (QTY, records with OK only) and ONCE (NAME, unique).
  std::string makeTable(int n) {
    std::string path = dir.file("t.dbf");
    zx::createTable(path, {{"NAME", 'C', 12}, {"AMT", 'N', 14, 4}, {"QTY", 'N', 5}, {"RATE", 'F', 12, 3},
                           {"BORN", 'D'}, {"OK", 'L'}, {"NOTE", 'M'}});
    zx::Table t = zx::openTable(path);
    for (int i = 1; i <= n; ++i) {
      t.append();
      if (i == 5) continue;  // a record of blanks
      t.put("NAME", "N" + std::to_string((i * 7919) % 1000));
      t.put("AMT", zx::Value::number((i % 2 ? -1 : 1) * (i * 1234.5678 + 0.0001), 14, 4));
      t.put("QTY", i % 1000);
      t.put("RATE", zx::Value::number(i / 7.0, 12, 3));
      t.put("BORN", zx::Date::fromYmd(1950, 1, 1 + i % 28));
      t.put("OK", i % 3 == 0);
      if (i % 100 == 0) t.put("NOTE", "note " + std::to_string(i));
      if (i % 7 == 0) t.remove();
    }
    t.createOrder("NAME", "NAME");
    t.createOrder("AMT", "AMT", dbftest::orderOptions("", false, true));
    t.createOrder("SOME", "QTY", dbftest::orderOptions("OK"));
    t.createOrder("ONCE", "NAME", dbftest::orderOptions("", true));
    t.close();
    return path;
  }

  struct Walk {
    std::vector<uint32_t> recnos;
    std::vector<zx::Value> values;
  };

  // Every field, the memo field only when asked for (a memo field makes
  // fetch read record by record).
  static std::vector<uint32_t> fieldsOf(const zx::Table& t, bool memo) {
    std::vector<uint32_t> f;
    for (uint32_t i = 1; i <= t.fieldCount(); ++i)
      if (memo || t.fields()[i - 1].type != 'M') f.push_back(i);
    return f;
  }

  // Record by record from the current record, at most limit records.
  static Walk byRecord(zx::Table& t, const std::vector<uint32_t>& fields, size_t limit) {
    Walk w;
    for (; !t.eof() && w.recnos.size() < limit; t.skip()) {
      w.recnos.push_back(t.recno());
      for (uint32_t f : fields) w.values.push_back(t.get(f));
    }
    return w;
  }

  // By fetch in blocks of block records, at most limit records.
  static Walk byFetch(zx::Table& t, const std::vector<uint32_t>& fields, size_t block, size_t limit) {
    Walk w;
    zx::Rows rows;
    while (w.recnos.size() < limit && t.fetch(fields, std::min(block, limit - w.recnos.size()), rows) > 0) {
      EXPECT_EQ(rows.columns, fields.size());
      EXPECT_EQ(rows.values.size(), rows.size() * fields.size());
      w.recnos.insert(w.recnos.end(), rows.recnos.begin(), rows.recnos.end());
      w.values.insert(w.values.end(), rows.values.begin(), rows.values.end());
    }
    return w;
  }
};

TEST_F(ApiFetch, GivesWhatSkipAndGetGive) {
  // More records than one window of the table driver and one block of
  // fetch, so that blocks start and end inside and across both.
  const std::string path = makeTable(5000);
  struct Case {
    const char* order;
    bool shared;
    bool hideDeleted;
    const char* filter;
    size_t block;
    uint32_t from;  // 0: the top
    size_t limit;
    bool memo = false;
    const char* scopeTop = nullptr;  // the scope of the order, as names
    const char* scopeBottom = nullptr;
    bool noFields = false;  // record numbers only
  } cases[] = {
      {"", false, false, "", 512, 0, 99999},      // record order, read as blocks
      {"", false, true, "", 4096, 0, 99999},      // deleted records passed over
      {"", false, true, "", 3, 4990, 99999},      // blocks smaller than the rest, at the end
      {"", false, false, "", 1, 2, 10},           // one record a call
      {"", false, false, "", 700, 1234, 2500},    // a run from the middle that stops early
      {"", false, false, "QTY > 500", 512, 0, 99999},
      {"", true, true, "", 512, 0, 99999},        // shared: record by record
      {"NAME", false, true, "", 512, 0, 99999},   // key order: equal keys in record order
      {"NAME", false, false, "", 100, 0, 99999, false, "N2", "N5"},  // within a scope
      {"NAME", false, true, "", 4096, 77, 3000},  // from a record in the middle
      {"AMT", false, true, "", 1000, 0, 99999},   // descending
      {"AMT", false, false, "OK", 64, 0, 99999},
      {"SOME", false, false, "", 333, 0, 99999},   // a FOR tag
      {"SOME", false, false, "", 333, 601, 99999},  // from a record it does not hold
      {"ONCE", false, true, "", 50, 0, 99999},     // a unique tag
      {"NAME", true, false, "", 512, 0, 99999},   // shared: record by record
      {"", false, false, "", 512, 0, 99999, true},
      {"NAME", false, false, "", 512, 0, 99999, false, nullptr, nullptr, true},
      {"NAME", false, true, "", 512, 0, 99999, false, nullptr, nullptr, true},
  };
  // Each case twice: with the default page cache, and with one smaller
  // than the table, whose records a walk in key order reads past it.
  const size_t defaultLimit = zx::rt::pageCacheLimit();
  for (size_t limit : {defaultLimit, size_t{32} << 10})
  for (const Case& c : cases) {
    zx::rt::setPageCacheLimit(limit);
    zx::setSetting(zx::Setting::Deleted, c.hideDeleted);
    zx::Table t = zx::openTable(path, dbftest::options("T", c.shared, false, "ZELTIX"));
    t.setOrder(std::string(c.order));
    if (*c.filter) t.setFilter(c.filter);
    if (c.scopeTop) t.setScope(zx::Value(c.scopeTop), zx::Value(c.scopeBottom));
    const std::vector<uint32_t> fields = c.noFields ? std::vector<uint32_t>{} : fieldsOf(t, c.memo);
    auto start = [&] { c.from ? t.go(c.from) : t.top(); };
    start();
    Walk want = byRecord(t, fields, c.limit);
    uint32_t wantEnd = t.recno();
    bool wantEof = t.eof();
    start();
    Walk got = byFetch(t, fields, c.block, c.limit);
    SCOPED_TRACE(std::string("order '") + c.order + "' filter '" + c.filter + "' block " + std::to_string(c.block) +
                 " page cache " + std::to_string(limit));
    ASSERT_EQ(got.recnos, want.recnos);
    ASSERT_EQ(got.values.size(), want.values.size());
    for (size_t i = 0; i < want.values.size(); ++i) {
      const zx::Value& a = got.values[i];
      const zx::Value& b = want.values[i];
      ASSERT_TRUE(a == b && a.kind() == b.kind() && a.width() == b.width() && a.decimals() == b.decimals())
          << "record " << want.recnos[i / fields.size()] << " field " << fields[i % fields.size()] << ": "
          << a.text() << " against " << b.text();
      if (a.isNumber()) {
        ASSERT_EQ(std::signbit(a.number()), std::signbit(b.number()));
      }
    }
    EXPECT_EQ(t.recno(), wantEnd);
    EXPECT_EQ(t.eof(), wantEof);
    t.close();
  }
  zx::rt::setPageCacheLimit(defaultLimit);
}

// A change not yet written and records appended but not yet in the file
// are what the block holds, as a move would write them first.
TEST_F(ApiFetch, ReadsChangesNotYetWritten) {
  const std::string path = makeTable(50);
  zx::Table t = zx::openTable(path, dbftest::options("T", false, false, "ZELTIX"));
  const uint32_t name = t.fieldIndex("NAME");
  t.go(10);
  t.put(name, "TENTH");  // written at the next move: it waits in the page cache
  t.go(1);
  t.put(name, "CHANGED");
  for (int i = 0; i < 3; ++i) {
    t.append();
    t.put(name, "NEW" + std::to_string(i));
  }
  t.go(1);
  zx::Rows rows;
  ASSERT_EQ(t.fetch({name}, 100, rows), 53u);
  EXPECT_EQ(rows.at(0, 0).string(), "CHANGED     ");
  EXPECT_EQ(rows.at(9, 0).string(), "TENTH       ");
  EXPECT_EQ(rows.at(52, 0).string(), "NEW2        ");
  EXPECT_EQ(rows.recnos.back(), 53u);
  EXPECT_TRUE(t.eof());
  EXPECT_EQ(t.fetch({name}, 100, rows), 0u);
  EXPECT_EQ(rows.size(), 0u);
  t.close();
  t = zx::openTable(path, dbftest::options("T", false, false, "ZELTIX"));
  EXPECT_EQ(t.reccount(), 53u);
  t.go(1);
  EXPECT_EQ(t.get(name).string(), "CHANGED     ");
}

TEST_F(ApiFetch, RefusesAFieldOutOfRangeBeforeItMoves) {
  const std::string path = makeTable(20);
  zx::Table t = zx::openTable(path, dbftest::options("T", false, false, "ZELTIX"));
  t.go(4);
  zx::Rows rows;
  for (uint32_t bad : {0u, 8u}) {
    std::optional<zx::Error> e = dbftest::errorFrom([&] { t.fetch({1, bad}, 10, rows); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->driverCode(), 2007u);
    EXPECT_NE(std::string(e->what()).find("t.dbf"), std::string::npos) << e->what();
    EXPECT_EQ(t.recno(), 4u);
  }
  EXPECT_EQ(t.fetch({1}, 0, rows), 0u) << "nothing asked, nothing read";
  EXPECT_EQ(t.recno(), 4u);
  EXPECT_EQ(t.fetch({}, 3, rows), 3u) << "no fields: the record numbers";
  EXPECT_EQ(rows.recnos, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(t.recno(), 7u);
}

// Number fields are read as the library parser reads their trimmed text,
// whatever form another program left in them: the common form goes a
// quicker way, which must give the same double.
TEST_F(ApiFetch, NumbersReadAsTheLibraryParserReadsThem) {
  const char* const texts[] = {
      "0",     "-0.0000",  "1.",       ".5",        "-.25",      "123456789012345",    "1234567890123456",
      "0.1",   "99999.99", "-9999.999", "00012.50", "3.14159265358979", "0.000000000000001", "1e5",
      "",      "  ",       "abc",       "1-2",      "+7",        "--1",       "1.2.3", "-",   ".",
      "2.2250738585072014", "12345678.901234567",
  };
  const std::string path = dir.file("n.dbf");
  zx::createTable(path, {{"V", 'N', 20, 4}}, dbftest::dbfCreate());
  {
    zx::Table t = zx::openTable(path, dbftest::dbfOpen());
    for (size_t i = 0; i < std::size(texts); ++i) t.append();
    t.close();
  }
  // The texts right-aligned in the field, as written by other programs.
  std::string bytes = zx::test::readBytes(path);
  const uint32_t header = dbftest::le16(bytes, 8), length = dbftest::le16(bytes, 10);
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::string field(20, ' ');
    std::string text = texts[i];
    field.replace(20 - text.size(), text.size(), text);
    bytes.replace(header + i * length + 1, 20, field);
  }
  zx::test::writeBytes(path, bytes);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::string text = texts[i];
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    double want = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) want = 0;
    t.go(static_cast<uint32_t>(i + 1));
    double got = t.get(1).number();
    EXPECT_EQ(got, want) << "'" << texts[i] << "'";
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << "'" << texts[i] << "'";
  }
}

}  // namespace

namespace {

// A tag that names records the table no longer has is damage: a fetch in
// its order stops with the error a skip gives, naming the index file,
// never with a short answer.
TEST_F(ApiFetch, ADamagedTagIsReportedNotCutShort) {
  const std::string path = makeTable(100);
  // Cut the table to 40 records behind the tag's back.
  std::string bytes = zx::test::readBytes(path);
  const uint32_t header = dbftest::le16(bytes, 8), length = dbftest::le16(bytes, 10);
  bytes.resize(header + 40 * length);
  bytes += '\x1a';
  bytes[4] = 40, bytes[5] = bytes[6] = bytes[7] = 0;
  zx::test::writeBytes(path, bytes);
  for (bool byFetch : {false, true}) {
    zx::Table t = zx::openTable(path, dbftest::options("T", false, false, "ZELTIX"));
    t.setOrder("NAME");
    std::optional<zx::Error> e = dbftest::errorFrom([&] {
      t.top();
      zx::Rows rows;
      if (byFetch)
        while (t.fetch({1, 2}, 64, rows) > 0) {
        }
      else
        for (; !t.eof(); t.skip()) t.get(1);
    });
    ASSERT_TRUE(e.has_value()) << (byFetch ? "fetch" : "skip") << " read a damaged tag without an error";
    EXPECT_EQ(e->driverCode(), 1112u) << e->what();
    EXPECT_NE(e->file().find("t.mdx"), std::string::npos) << e->what();
    t.close();
  }
}

}  // namespace
