// Damaged files: copies of a real table (.dbf, its production .MDX and its
// .DBT) are damaged in a seeded, repeatable way, byte by byte, word by word
// and by truncation, in every part of each file; then one fixed workload
// runs on each copy through the public API.  Every call must either work or
// throw an error that names the damaged file; nothing may crash, read out of
// bounds (the sanitizers watch) or walk without end (each walk is bounded
// and running into its bound fails the case).  Nor may a damaged order give
// an empty answer in silence: a walk or a soft seek that ends at once in an
// order that holds records in the sound copy must have failed with an error.
//
// Layout: the fixture (built once), the damage kinds, the workload, the
// seeded sweep, and fixed cases that once found faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/assert_sink.h"
#include "tests/support/dbf_support.h"
#include "zeltix/zeltix.h"

namespace {

namespace fs = std::filesystem;

// 1. The fixture: T with C, N, D, L and M fields, 150 records, six tags
// (character, numeric, date, FOR, unique, descending) and memos of sizes
// from 0 to several blocks.  Built once; every case starts from its bytes.

constexpr int kRecords = 150;
const size_t kMemoSizes[] = {0, 1, 37, 504, 505, 1100, 3000};

std::string memoText(int i) {
  size_t n = kMemoSizes[i % (sizeof kMemoSizes / sizeof kMemoSizes[0])];
  std::string s(n, 'a');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>('a' + (k * 7 + i) % 26);
  return s;
}

uint32_t get32(const std::string& b, size_t at) { return at + 4 <= b.size() ? dbftest::le32(b, at) : 0; }
uint16_t get16(const std::string& b, size_t at) { return at + 2 <= b.size() ? dbftest::le16(b, at) : 0; }

// The value the workload seeks in an order with this key expression.
zx::Value seekValue(const std::string& key) {
  return key == "QTY" ? zx::Value(30.25) : key == "BORN" ? zx::Value(zx::Date::fromYmd(2005, 6, 6)) : zx::Value("N5");
}

struct Fixture {
  std::string dbfName, mdxName, dbtName;  // file names as created
  std::string dbf, mdx, dbt;              // their bytes
  std::vector<std::string> nonEmpty;      // tags whose walk and soft seek reach a record
  std::vector<uint32_t> tagHeaders;       // blocks of the tag header pages
  std::vector<uint32_t> branches, leaves; // blocks of node pages, by kind
  std::vector<uint32_t> itemLength;       // per node page in branches then leaves order
  std::vector<uint32_t> memoBlocks;       // first blocks of the stored memos
  uint32_t headerLength = 0, recordLength = 0, memoOffset = 0;  // .dbf layout
};

// Walks a tag's tree in the sound fixture to find its node pages.
void collectPages(Fixture& f, uint32_t block, uint32_t item, int depth) {
  if (depth > 8 || block < 4 || (block + 2) * 512ull > f.mdx.size()) return;
  size_t at = block * 512ull;
  uint32_t n = get16(f.mdx, at);
  bool leaf = get32(f.mdx, at + 8 + n * item) == 0;
  (leaf ? f.leaves : f.branches).push_back(block);
  if (!leaf)
    for (uint32_t i = 0; i <= n; ++i) collectPages(f, get32(f.mdx, at + 8 + i * item), item, depth + 1);
}

const Fixture& fixture() {
  static Fixture* built = [] {
    auto* f = new Fixture;
    zx::test::TempDir dir;
    std::string path = dir.file("t.dbf");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', 12}, {"QTY", 'N', 8, 2}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}},
                    create);
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
    for (int i = 1; i <= kRecords; ++i) {
      t.append();
      // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
      // (-Wrestrict) inside std::string on a literal plus a temporary string.
      t.put("NAME",
            std::string("N").append(std::to_string((i * 7919) % 1000)).append("X").append(std::to_string(i)));
      t.put("QTY", zx::Value((i * 37) % 500 / 4.0));
      t.put("BORN", zx::Date::fromYmd(2000 + i % 20, 1 + i % 12, 1 + i % 28));
      t.put("OK", i % 3 == 0);
      t.put("NOTES", memoText(i));
    }
    t.commit();
    auto order = [](bool unique, bool descending, const std::string& forExpr) {
      zx::OrderOptions o;
      o.unique = unique;
      o.descending = descending;
      o.forExpr = forExpr;
      return o;
    };
    t.createOrder("NAME", "NAME");
    t.createOrder("QTY", "QTY");
    t.createOrder("BORN", "BORN");
    t.createOrder("OKNAME", "NAME+DTOS(BORN)", order(false, false, "OK"));
    t.createOrder("UPREFIX", "LEFT(NAME,3)", order(true, false, ""));
    t.createOrder("DBORN", "DTOS(BORN)+NAME", order(false, true, ""));
    for (uint32_t n = 1; n <= t.orderCount(); ++n) {
      t.setOrder(n);
      t.top();
      bool walks = !t.eof();
      t.seek(seekValue(t.orderKey(n)), true);
      if (walks && !t.eof()) f->nonEmpty.push_back(t.orderName(n));
    }
    t.close();
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string(), lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string bytes = zx::test::readBytes(e.path().string());
      if (lower == "t.dbf") f->dbfName = name, f->dbf = bytes;
      if (lower == "t.mdx") f->mdxName = name, f->mdx = bytes;
      if (lower == "t.dbt") f->dbtName = name, f->dbt = bytes;
    }
    for (uint32_t slot = 1; slot <= 6; ++slot) {
      uint32_t header = get32(f->mdx, 512 + slot * 32);
      f->tagHeaders.push_back(header);
      size_t th = header * 512ull;
      collectPages(*f, get32(f->mdx, th), get16(f->mdx, th + 18), 0);
      size_t pages = f->branches.size() + f->leaves.size();
      f->itemLength.resize(pages, get16(f->mdx, th + 18));
    }
    f->headerLength = get16(f->dbf, 8);
    f->recordLength = get16(f->dbf, 10);
    f->memoOffset = 1 + 12 + 8 + 8 + 1;
    for (int i = 0; i < kRecords; ++i) {
      std::string digits = f->dbf.substr(f->headerLength + i * f->recordLength + f->memoOffset, 10);
      uint32_t block = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
      if (block != 0) f->memoBlocks.push_back(block);
    }
    return f;
  }();
  return *built;
}

// 2. Damage.  A case damages one of the three files: bytes and 32-bit words
// written at chosen places, or the file cut short.

struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
  template <typename T>
  T pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

enum class Target { Dbf, Mdx, Dbt };

struct Damage {
  Target target = Target::Mdx;
  std::string what;  // for the trace
  std::vector<std::pair<size_t, std::string>> writes;
  int64_t truncateTo = -1;  // -1: the length stays
  // Damage to the .dbf can leave the bag or the memo file disagreeing with
  // the table; an error may then name either of them instead.
  bool crossFile = false;
};

std::string word(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A 32-bit value of the kinds that break readers: random, small, the
// limits, block numbers around the file's end and of pages the reader knows.
uint32_t nastyWord(Rng& rng, size_t fileSize, const std::vector<uint32_t>& blocks) {
  switch (rng.below(6)) {
    case 0: return static_cast<uint32_t>(rng.next());
    case 1: return rng.below(17);
    case 2: return std::vector<uint32_t>{0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x10000u}[rng.below(5)];
    case 3: return static_cast<uint32_t>(fileSize / 512) + rng.below(5) - 2;
    case 4: return blocks.empty() ? 0 : rng.pick(blocks);
    default: return static_cast<uint32_t>(rng.below(fileSize + 1));
  }
}

void randomBytes(Rng& rng, Damage& d, size_t from, size_t length, size_t count) {
  for (size_t k = 0; k < count && length > 0; ++k)
    d.writes.push_back({from + rng.below(length), std::string(1, static_cast<char>(rng.next()))});
}

void randomWords(Rng& rng, Damage& d, size_t from, size_t length, size_t count, size_t fileSize,
                 const std::vector<uint32_t>& blocks) {
  for (size_t k = 0; k < count && length >= 4; ++k)
    d.writes.push_back({from + rng.below(length / 4) * 4, word(nastyWord(rng, fileSize, blocks))});
}

using Kind = std::function<Damage(Rng&, const Fixture&)>;

std::vector<uint32_t> allPages(const Fixture& f) {
  std::vector<uint32_t> v = f.tagHeaders;
  v.insert(v.end(), f.branches.begin(), f.branches.end());
  v.insert(v.end(), f.leaves.begin(), f.leaves.end());
  return v;
}

// Each kind, with the number of seeded cases it gets.
std::vector<std::pair<const char*, Kind>> damageKinds() {
  return {
      {"mdx header bytes", [](Rng& r, const Fixture&) {
         Damage d{Target::Mdx, "", {}, -1};
         randomBytes(r, d, 0, 48, 1 + r.below(3));
         return d;
       }},
      {"mdx header words", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         randomWords(r, d, 32, 12, 1, f.mdx.size(), allPages(f));  // next free, free head, free count
         return d;
       }},
      {"mdx tag table", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         if (r.below(2)) randomBytes(r, d, 512, 32 * 8, 1 + r.below(3));
         else randomWords(r, d, 512 + 32, 32 * 7, 1, f.mdx.size(), allPages(f));
         return d;
       }},
      {"mdx tag header", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         size_t at = r.pick(f.tagHeaders) * 512ull;
         if (r.below(2)) randomBytes(r, d, at, r.below(2) ? 24 : 1024, 1 + r.below(3));
         else randomWords(r, d, at, r.below(3) ? 24 : 256, 1, f.mdx.size(), allPages(f));
         return d;
       }},
      {"mdx key and condition texts", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         size_t at = r.pick(f.tagHeaders) * 512ull + (r.below(2) ? 24 : 762);
         randomBytes(r, d, at, r.below(2) ? 8 : 221, 1 + r.below(2));
         return d;
       }},
      {"mdx tag directory links", [](Rng& r, const Fixture&) {
         Damage d{Target::Mdx, "", {}, -1};
         size_t at = 512 + r.below(8) * 32 + 16 + r.below(3);
         d.writes.push_back({at, std::string(1, static_cast<char>(r.below(2) ? r.below(9) : r.next()))});
         return d;
       }},
      {"mdx page chains", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         std::vector<uint32_t> pages = allPages(f);
         uint32_t block = r.pick(pages);
         // A node's chain link, or a tag header's chain head.
         bool header = std::find(f.tagHeaders.begin(), f.tagHeaders.end(), block) != f.tagHeaders.end();
         d.writes.push_back({block * 512ull + (header ? 252 : 4), word(nastyWord(r, f.mdx.size(), pages))});
         return d;
       }},
      {"mdx node counts", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         std::vector<uint32_t> nodes = allPages(f);
         nodes.erase(nodes.begin(), nodes.begin() + static_cast<long>(f.tagHeaders.size()));
         uint32_t v = r.below(2) ? r.below(128) : static_cast<uint32_t>(r.next());
         d.writes.push_back({r.pick(nodes) * 512ull, word(v)});
         return d;
       }},
      {"mdx branch children", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         size_t k = r.below(f.branches.size());
         uint32_t block = f.branches[k];
         uint32_t item = f.itemLength[k];
         size_t at = block * 512ull;
         uint32_t n = get16(f.mdx, at);
         std::vector<uint32_t> blocks = allPages(f);
         blocks.push_back(block);  // a page that names itself
         for (uint32_t c = 0; c < 1 + r.below(2); ++c)
           d.writes.push_back({at + 8 + r.below(n + 1) * item, word(nastyWord(r, f.mdx.size(), blocks))});
         return d;
       }},
      {"mdx leaf items", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         size_t k = r.below(f.leaves.size());
         uint32_t item = f.itemLength[f.branches.size() + k];
         size_t at = f.leaves[k] * 512ull;
         uint32_t n = get16(f.mdx, at);
         size_t i = r.below(n + 1);
         if (r.below(2)) d.writes.push_back({at + 8 + i * item, word(nastyWord(r, f.mdx.size(), {0}))});
         else randomBytes(r, d, at + 8 + i * item + 4, item - 4, 1 + r.below(4));
         return d;
       }},
      {"mdx page bytes", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         randomBytes(r, d, 2048, f.mdx.size() - 2048, 1 + r.below(8));
         return d;
       }},
      {"mdx truncated", [](Rng& r, const Fixture& f) {
         Damage d{Target::Mdx, "", {}, -1};
         d.truncateTo = r.below(f.mdx.size());
         return d;
       }},
      {"dbt header", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbt, "", {}, -1};
         if (r.below(2)) randomBytes(r, d, 0, 24, 1 + r.below(2));
         else randomWords(r, d, r.below(2) ? 0 : 20, 4, 1, f.dbt.size(), f.memoBlocks);
         return d;
       }},
      {"dbt block headers", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbt, "", {}, -1};
         size_t at = r.pick(f.memoBlocks) * 512ull;
         if (r.below(2)) randomBytes(r, d, at, 8, 1 + r.below(2));
         else randomWords(r, d, at, 8, 1, f.dbt.size(), f.memoBlocks);
         return d;
       }},
      {"dbt truncated", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbt, "", {}, -1};
         d.truncateTo = r.below(f.dbt.size());
         return d;
       }},
      {"dbf header", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbf, "", {}, -1};
         if (r.below(2)) randomBytes(r, d, 0, 32, 1 + r.below(2));
         else randomWords(r, d, 4, 8, 1, f.dbf.size(), {f.headerLength, f.recordLength});
         d.crossFile = true;
         return d;
       }},
      {"dbf field descriptors", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbf, "", {}, -1};
         randomBytes(r, d, 32, f.headerLength - 32, 1 + r.below(3));
         d.crossFile = true;
         return d;
       }},
      {"dbf memo fields", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbf, "", {}, -1};
         size_t at = f.headerLength + r.below(kRecords) * f.recordLength + f.memoOffset;
         std::string digits = std::to_string(nastyWord(r, f.dbt.size(), f.memoBlocks));
         if (digits.size() < 10) digits = std::string(10 - digits.size(), ' ') + digits;
         d.writes.push_back({at, digits.substr(0, 10)});
         d.crossFile = true;
         return d;
       }},
      {"dbf truncated", [](Rng& r, const Fixture& f) {
         Damage d{Target::Dbf, "", {}, -1};
         d.truncateTo = r.below(f.dbf.size());
         return d;
       }},
  };
}

// What a case did, for the trace of a failure.
std::string describe(const Damage& d) {
  static const char* names[] = {"dbf", "mdx", "dbt"};
  std::string s = names[static_cast<int>(d.target)];
  char text[32];
  for (const auto& [at, bytes] : d.writes) {
    std::snprintf(text, sizeof text, " @%zu:", at);
    s += text;
    for (unsigned char c : bytes) {
      std::snprintf(text, sizeof text, "%02X", c);
      s += text;
    }
  }
  if (d.truncateTo >= 0) s += " cut to " + std::to_string(d.truncateTo);
  return s;
}

// 3. The workload.

// Each walk is bounded far above the longest walk a table of this size can
// have; a walk that reaches the bound does not end.
constexpr int kWalkLimit = 20000;

class DamageTest : public dbftest::DbfTest {
 protected:
  void SetUp() override {
    fixture();
    table = dir.file(fixture().dbfName);
  }

  // Writes the three files, damaged as d says.
  void lay(const Damage& d) {
    const Fixture& f = fixture();
    std::string bytes[3] = {f.dbf, f.mdx, f.dbt};
    std::string& target = bytes[static_cast<int>(d.target)];
    for (const auto& [at, text] : d.writes)
      if (at < target.size()) target.replace(at, std::min(text.size(), target.size() - at), text);
    if (d.truncateTo >= 0 && static_cast<size_t>(d.truncateTo) < target.size()) target.resize(d.truncateTo);
    zx::test::writeBytes(dir.file(f.dbfName), bytes[0]);
    zx::test::writeBytes(dir.file(f.mdxName), bytes[1]);
    zx::test::writeBytes(dir.file(f.dbtName), bytes[2]);
    const std::string* names[3] = {&f.dbfName, &f.mdxName, &f.dbtName};
    named = {*names[static_cast<int>(d.target)]};
    if (d.crossFile) named.insert(named.end(), {f.mdxName, f.dbtName});
    for (std::string& name : named)
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  }

  // Runs one call; a zx::Error must name the damaged file.
  template <typename F>
  bool attempt(const char* step, F body) {
    try {
      body();
      return true;
    } catch (const zx::Error& e) {
      std::string text = e.what();
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      bool namesIt = std::any_of(named.begin(), named.end(),
                                 [&](const std::string& name) { return text.find(name) != std::string::npos; });
      EXPECT_TRUE(namesIt) << step << ": the error does not name " << named[0] << ": " << e.what();
      return false;
    }
  }

  void readRecord(zx::Table& t) {
    for (uint32_t field = 1; field <= t.fieldCount(); ++field)
      attempt("read a field", [&] { t.get(field); });
  }

  // Walks from one end to the other; false when the walk did not end.
  // *empty (when given) tells whether the walk ended at once, without an error.
  bool walk(zx::Table& t, bool forward, bool read, bool* empty = nullptr) {
    if (empty) *empty = false;
    if (!attempt(forward ? "go top" : "go bottom", [&] { forward ? t.top() : t.bottom(); })) return true;
    for (int steps = 0; steps < kWalkLimit; ++steps) {
      bool end = false;
      if (!attempt("end test", [&] { end = forward ? t.eof() : t.bof(); })) return true;
      if (end) {
        if (empty) *empty = steps == 0;
        return true;
      }
      if (read) readRecord(t);
      if (!attempt("skip", [&] { t.skip(forward ? 1 : -1); })) return true;
    }
    return false;
  }

  // Whether the sound copy's tag of this name holds records.
  static bool holdsRecords(const std::string& tag) {
    const std::vector<std::string>& v = fixture().nonEmpty;
    return std::find(v.begin(), v.end(), tag) != v.end();
  }

  void workload() {
    zx::Table t;
    if (!attempt("open", [&] { t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX")); })) return;
    EXPECT_TRUE(walk(t, true, true)) << "the walk in record order does not end";
    uint32_t orders = 0;
    attempt("order count", [&] { orders = t.orderCount(); });
    for (uint32_t n = 1; n <= std::min<uint32_t>(orders, 47); ++n) {
      if (!attempt("set order", [&] { t.setOrder(n); })) continue;
      std::string tag;
      attempt("order name", [&] { tag = t.orderName(n); });
      // A tag that holds records may not look empty without an error.
      bool mustHold = holdsRecords(tag), empty = false;
      EXPECT_TRUE(walk(t, true, false, &empty)) << "the forward walk in order " << n << " does not end";
      EXPECT_FALSE(mustHold && empty) << "the forward walk in tag " << tag << " ends at once without an error";
      EXPECT_TRUE(walk(t, false, false, &empty)) << "the backward walk in order " << n << " does not end";
      EXPECT_FALSE(mustHold && empty) << "the backward walk in tag " << tag << " ends at once without an error";
      // A value of the key's type; in a damaged bag a wrong type is refused naming the bag.
      std::string key;
      attempt("order key", [&] { key = t.orderKey(n); });
      zx::Value value = seekValue(key);
      bool atEnd = false;
      if (attempt("seek", [&] { t.seek(value, true); }) && attempt("end test", [&] { atEnd = t.eof(); })) {
        EXPECT_FALSE(mustHold && atEnd) << "the soft seek in tag " << tag << " finds nothing without an error";
      }
      attempt("seek", [&] { t.seek(value); });
      readRecord(t);
    }
    attempt("check the orders", [&] { t.checkOrders(); });
    if (orders > 0) attempt("set order", [&] { t.setOrder(1); });
    attempt("go", [&] { t.go(7); });
    attempt("change a key", [&] { t.put("NAME", "CHANGED"); });
    attempt("change a memo", [&] { t.put("NOTES", std::string(700, 'm')); });
    attempt("commit", [&] { t.commit(); });
    attempt("append", [&] {
      t.append();
      t.put("NAME", "APPENDED");
      t.put("QTY", 1.5);
      t.put("NOTES", "new memo");
      t.commit();
    });
    std::string last;
    attempt("order name", [&] { last = orders > 0 ? t.orderName(orders) : ""; });
    if (!last.empty()) attempt("delete an order", [&] { t.deleteOrder(last); });
    attempt("reindex", [&] { t.reindex(); });
    EXPECT_TRUE(walk(t, true, false)) << "the walk after the rebuild does not end";
    attempt("close", [&] { t.close(); });
  }

  std::string table;    // path of the .dbf
  std::vector<std::string> named;  // lower-case names an error may give: the damaged file first
};

// 4. The seeded sweep: the same cases on every run.
TEST_F(DamageTest, SeededDamageIsRefusedOrSurvived) {
  zx::rt::AssertionCapture reports;  // damaged pages are reported; the reports are expected
  auto kinds = damageKinds();
  constexpr int kCasesPerKind = 20;
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (int c = 0; c < kCasesPerKind; ++c) {
      Rng rng{0x5EED0000ull + k * 1000 + c};
      Damage d = kinds[k].second(rng, fixture());
      SCOPED_TRACE(std::string(kinds[k].first) + " case " + std::to_string(c) + ": " + describe(d));
      lay(d);
      workload();
      zx::closeAll();
      if (HasFailure()) return;  // one failing case is enough to look at
    }
  }
}

// The undamaged copy passes the workload without any error, and its tags
// have the branch pages the damage aims at.
TEST_F(DamageTest, TheSoundFixtureRunsClean) {
  EXPECT_GE(fixture().branches.size(), 3u);
  EXPECT_GE(fixture().leaves.size(), 12u);
  EXPECT_EQ(fixture().nonEmpty.size(), 6u) << "every tag's walk and soft seek reach a record";
  lay(Damage{});
  named = {"no error expected"};
  workload();
  lay(Damage{});
  zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
}

// 5. Cases that found faults, kept whatever the sweep's seeds reach.
TEST_F(DamageTest, FixedCases) {
  zx::rt::AssertionCapture reports;
  const Fixture& f = fixture();
  auto tagHeader = [&](size_t k) { return f.tagHeaders[k] * 512ull; };
  const std::pair<const char*, Damage> cases[] = {
      // Its root unreadable, the unique tag gave no last key, and every
      // step back from the phantom record landed on it again.
      {"a tag's root block past 32-bit positions", {Target::Mdx, "", {{tagHeader(4), word(0x80000000u)}}, -1}},
      // The last key names a record beyond the table's count.
      {"a record count below the index's records", {Target::Dbf, "", {{4, word(85)}}, -1, true}},
      // The key expression no longer compiles: the refusal named only the table.
      {"a key expression's bytes", {Target::Mdx, "", {{tagHeader(4) + 26, "\xCBx"}}, -1}},
      {"a key expression naming no field", {Target::Mdx, "", {{tagHeader(0) + 24, std::string("NOSUCH\0", 7)}}, -1}},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    lay(damage);
    workload();
    zx::closeAll();
  }
}

// The header's next free block is where new pages go; one past the file's
// end let every position up to it pass (the checker then sized its page
// maps by it: half a gigabyte for 0xFFFFFFFF), one short of it laid new
// pages over the first tag's header.  The file's end stands in for both.
TEST_F(DamageTest, ANextFreeBlockOffTheFilesEndIsTakenFromTheFile) {
  zx::rt::AssertionCapture reports;
  named = {"no error expected"};
  for (uint32_t nextFree : {0xFFFFFFFFu, 100000u, 4u}) {
    SCOPED_TRACE(nextFree);
    lay(Damage{Target::Mdx, "", {{32, word(nextFree)}}, -1});
    zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
    for (int i = 0; i < 40; ++i) {
      t.append();
      t.put("NAME", "NEW" + std::to_string(i * 37 % 40));
      t.put("QTY", i);
    }
    t.commit();
    EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
    t.close();
    std::string bag = zx::test::readBytes(dir.file(fixture().mdxName));
    EXPECT_EQ(get32(bag, 32) * 512ull, bag.size());
  }
}

// Reading such a bag changes nothing in it: the file's end is used in
// memory, and only a change that allocates a page writes the header.
TEST_F(DamageTest, ReadingABagWithAnOffNextFreeBlockWritesNothing) {
  zx::rt::AssertionCapture reports;
  named = {"no error expected"};
  for (uint32_t nextFree : {0xFFFFFFFFu, 4u}) {
    SCOPED_TRACE(nextFree);
    lay(Damage{Target::Mdx, "", {{32, word(nextFree)}}, -1});
    const std::string before = zx::test::readBytes(dir.file(fixture().mdxName));
    {
      zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
      EXPECT_TRUE(walk(t, true, false));
      t.close();
    }
    EXPECT_EQ(zx::test::readBytes(dir.file(fixture().mdxName)), before);
  }
}

// A step back from the end of an order that holds no key is before its
// first key: BOF, so that a backward walk ends.
TEST_F(DamageTest, ABackwardWalkInAnEmptyOrderEnds) {
  lay(Damage{});
  named = {"no error expected"};
  zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
  zx::OrderOptions none;
  none.forExpr = "QTY < 0";
  t.createOrder("NOKEYS", "NAME", none);
  t.bottom();
  EXPECT_TRUE(t.eof());
  t.skip(-1);
  EXPECT_TRUE(t.bof());
  EXPECT_TRUE(walk(t, false, false));
}

}  // namespace
