// Scopes on the ZELTIX driver, set and read through the driver's methods
// (SetScope, ClearScope, ScopeInfo) and held against a model computed from
// the table: walks both ways from every record, seeks (exact, soft, prefix,
// last), key counts, key positions and going to a key position, with no
// scope and under top-only, bottom-only, both and inverted scopes, on
// ascending and descending character, numeric and date tags, with the
// program's text in byte order and in a language's order (the sentinel
// seek).  Then the scope's life with the controlling order, its errors,
// and the order count.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/api/api_internal.h"
#include "runtime/report.h"
#include "runtime/settings.h"
#include "tests/support/dbf_support.h"
#include "zeltix/zeltix.h"

namespace {

const HostServices* hs() { return HostServicesGet(); }

/* 1. The table and its model. */

constexpr size_t kNameLength = 4;

struct Row {
  uint32_t recno;
  std::string name;  // as stored, blank-padded to kNameLength
  double amt;
  int32_t day;       // Julian day
};

int32_t baseDay() { return zx::Date::fromYmd(2021, 3, 1).julian; }

// Names of one to three letters A..E, amounts -10.0 .. 9.5 in halves and
// thirty days: every key type has many equal keys.
std::vector<Row> makeRows(int count) {
  std::vector<Row> rows;
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 1; i <= count; ++i) {
    std::string name;
    for (unsigned len = 1 + next() % 3, k = 0; k < len; ++k) name += static_cast<char>('A' + next() % 5);
    name.resize(kNameLength, ' ');
    double amt = static_cast<int>(next() % 40) / 2.0 - 10.0;
    rows.push_back({static_cast<uint32_t>(i), name, amt, baseDay() + static_cast<int32_t>(next() % 30)});
  }
  return rows;
}

// A key in the model: text for character tags, a number otherwise.
struct Key {
  std::string text;
  double number = 0;
};

struct TagCase {
  const char* name;  // tag name
  const char* expr;  // key expression
  char type;         // 'C', 'N' or 'D'
  bool descending;
};

const TagCase kTags[] = {
    {"NAME", "NAME", 'C', false}, {"NAMED", "NAME", 'C', true}, {"AMT", "AMT", 'N', false},
    {"AMTD", "AMT", 'N', true},   {"DAY", "DAY", 'D', false},   {"DAYD", "DAY", 'D', true},
};

Key keyOf(const Row& r, char type) {
  if (type == 'C') return {r.name, 0};
  return {"", type == 'N' ? r.amt : static_cast<double>(r.day)};
}

int cmp(const std::string& a, const std::string& b) { return a < b ? -1 : b < a ? 1 : 0; }

// Value order; character keys by unsigned bytes (char_traits<char>).
int cmpKeys(const Key& a, const Key& b, char type) {
  if (type == 'C') return cmp(a.text, b.text);
  return a.number < b.number ? -1 : b.number < a.number ? 1 : 0;
}

// A value given to a scope or a seek: text (any length up to the key) or
// a number or day.
struct Probe {
  std::string text;
  double number = 0;
};

zx::Value valueOf(const Probe& p, char type) {
  if (type == 'C') return zx::Value(p.text);
  if (type == 'D') return zx::Value(zx::Date{static_cast<int32_t>(p.number)});
  return zx::Value::number(p.number, 8, 2);
}

// The scope key of a value: a short text stands for every key that begins
// with it, so the end of the range that comes last in tag order is padded
// with 0xFF, the other with blanks (an empty text with zeros).
Key scopeKey(const Probe& p, char type, bool bottom, bool descending) {
  if (type != 'C') return {"", p.number};
  std::string k = p.text;
  char pad = bottom != descending ? '\xFF' : (k.empty() ? '\0' : ' ');
  k.resize(kNameLength, pad);
  return {k, 0};
}

// The model of one tag: its records in key order (equal keys in record
// order, as a tag built from the table holds them).
struct Model {
  TagCase tag;
  std::vector<uint32_t> order;  // every record in key order
  std::vector<Key> keys;        // key of record n at keys[n - 1]

  Model(const TagCase& t, const std::vector<Row>& rows) : tag(t) {
    for (const Row& r : rows) {
      keys.push_back(keyOf(r, t.type));
      order.push_back(r.recno);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return tagCmp(keys[a - 1], keys[b - 1]) < 0; });
  }
  int tagCmp(const Key& a, const Key& b) const {
    int c = cmpKeys(a, b, tag.type);
    return tag.descending ? -c : c;
  }
  // A seek value against a key over the value's length: value order.
  int seekCmp(uint32_t recno, const Probe& p) const {
    const Key& k = keys[recno - 1];
    if (tag.type == 'C') {
      size_t length = std::min(p.text.size(), kNameLength);  // a longer value is cut to the key
      return cmp(k.text.substr(0, length), p.text.substr(0, length));
    }
    return cmpKeys(k, {"", p.number}, tag.type);
  }
};

// One scope case: no value means that side is open.
struct ScopeCase {
  const char* what;
  std::optional<Probe> top, bottom;
};

// The records a scope shows, in key order.
std::vector<uint32_t> inScope(const Model& m, const ScopeCase& s) {
  std::optional<Key> top, bottom;
  if (s.top) top = scopeKey(*s.top, m.tag.type, false, m.tag.descending);
  if (s.bottom) bottom = scopeKey(*s.bottom, m.tag.type, true, m.tag.descending);
  std::vector<uint32_t> shown;
  for (uint32_t n : m.order) {
    const Key& k = m.keys[n - 1];
    if ((!top || m.tagCmp(k, *top) >= 0) && (!bottom || m.tagCmp(k, *bottom) <= 0)) shown.push_back(n);
  }
  return shown;
}

// Where a seek lands: 0 the phantom record.
struct Landing {
  uint32_t recno;
  bool found;
};

Landing expectedSeek(const Model& m, const std::vector<uint32_t>& shown, const Probe& p, bool soft,
                     bool last) {
  if (last) {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
      if (m.seekCmp(*it, p) == 0) return {*it, true};
  } else {
    for (uint32_t n : shown)
      if (m.seekCmp(n, p) == 0) return {n, true};
  }
  if (!soft) return {0, false};
  for (uint32_t n : shown)
    if ((m.tag.descending ? -m.seekCmp(n, p) : m.seekCmp(n, p)) >= 0) return {n, false};
  return {0, false};
}

/* 2. Calls into the driver. */

class ScopeTest : public dbftest::DbfTest {
 protected:
  void SetUp() override { zx::setDriverDirectory(ZX_BINARY_DIR); }

  zx::Table open(const std::vector<Row>& rows) {
    std::string path = dir.file("s.dbf");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', kNameLength, 0}, {"AMT", 'N', 6, 1}, {"DAY", 'D', 0, 0}}, create);
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
    for (const Row& r : rows) {
      t.append();
      t.put("NAME", r.name);
      t.put("AMT", zx::Value::number(r.amt, 6, 1));
      t.put("DAY", zx::Date{r.day});
    }
    t.commit();
    for (const TagCase& c : kTags) {
      zx::OrderOptions o;
      o.descending = c.descending;
      t.createOrder(c.name, c.expr, o);
    }
    return t;
  }

  static int32_t setScope(zx::Table& t, uint32_t which, const zx::Value& v) {
    ScopeRequest req{};
    req.which = which;
    zx::api::toItem(v, &req.value);
    int32_t r = SELF_SetScope(t.workArea(), &req);
    if (req.value.type != ITEM_NONE) hs()->releaseValue(&req.value);
    return r;
  }
  static zx::Value scopeInfo(zx::Table& t, uint32_t which) {
    Item out{};
    EXPECT_EQ(SELF_ScopeInfo(t.workArea(), which, &out), 0);
    zx::Value v = zx::api::fromItem(out);
    if (out.type != ITEM_NONE) hs()->releaseValue(&out);
    return v;
  }
  // An order query of the controlling order with a value; the number or
  // logical answer.
  static int64_t query(zx::Table& t, uint32_t code, int64_t value = 0, int32_t* status = nullptr) {
    BagRequest req{};
    if (code == ORDER_QUERY_GOTO_POSITION) hs()->putInteger(&req.value, value);
    int32_t r = SELF_OrderQuery(t.workArea(), code, &req);
    if (status != nullptr) *status = r;
    int64_t answer = req.result.type == ITEM_FLOAT ? static_cast<int64_t>(req.result.v.d) : req.result.v.l;
    hs()->releaseValue(&req.value);
    hs()->releaseValue(&req.result);
    return answer;
  }
  static bool seek(zx::Table& t, const zx::Value& v, bool soft, bool last) {
    ResultRecord record{};
    zx::api::toItem(v, &record.value);
    record.type = record.value.type;
    record.length = v.isString() ? static_cast<uint32_t>(v.string().size()) : 0;
    SeekRequest req{};
    req.key = &record;
    req.soft = soft ? 1 : 0;
    req.last = last ? 1 : 0;
    EXPECT_EQ(SELF_SeekKey(t.workArea(), &req), 0);
    hs()->releaseValue(&record.value);
    return t.found();
  }
  static uint32_t at(zx::Table& t) { return t.eof() ? 0 : t.recno(); }
};

/* 3. The model test. */

// Per key type: two values lo < hi and one between, and the seek probes.
struct TypeValues {
  Probe lo, mid, hi;
  std::vector<Probe> probes;
};

TypeValues valuesFor(char type, const std::vector<Row>& rows) {
  const int32_t d = baseDay();
  switch (type) {
    case 'C':
      return {{"B"}, {"BC"}, {"C"},
              {{""}, {"A"}, {"B"}, {"BC"}, {"C"}, {"CAB"}, {"D"}, {"EEE"}, {"Z"}, {rows[7].name}, {"BB  "}}};
    case 'N':
      return {{"", -2.5}, {"", 1.25}, {"", 4.0},
              {{"", -10}, {"", -2.5}, {"", -2.25}, {"", 0}, {"", 1.25}, {"", 4.0}, {"", 9.5}, {"", 50},
               {"", -50}}};
    default:
      return {{"", d + 8.0}, {"", d + 14.0}, {"", d + 20.0},
              {{"", d + 0.0}, {"", d + 8.0}, {"", d + 14.0}, {"", d + 20.0}, {"", d + 29.0},
               {"", d + 40.0}, {"", d - 5.0}}};
  }
}

TEST_F(ScopeTest, WalksSeeksAndCountsKeepToTheScopesOnEveryKindOfTag) {
  std::vector<Row> rows = makeRows(90);
  zx::Table t = open(rows);
  for (const TagCase& tc : kTags) {
    Model m(tc, rows);
    TypeValues v = valuesFor(tc.type, rows);
    // The range from lo to hi, in tag order: on a descending tag hi comes first.
    const Probe& first = tc.descending ? v.hi : v.lo;
    const Probe& second = tc.descending ? v.lo : v.hi;
    const ScopeCase cases[] = {
        {"no scope", std::nullopt, std::nullopt},
        {"top only", v.mid, std::nullopt},
        {"bottom only", std::nullopt, v.mid},
        {"both", first, second},
        {"inverted", second, first},
    };
    t.setOrder(tc.name);
    for (const ScopeCase& sc : cases) {
      SCOPED_TRACE(std::string(tc.name) + ", " + sc.what);
      ASSERT_EQ(SELF_ClearScope(t.workArea()), 0);
      if (sc.top) {
        ASSERT_EQ(setScope(t, SCOPE_TOP, valueOf(*sc.top, tc.type)), 0);
      }
      if (sc.bottom) {
        ASSERT_EQ(setScope(t, SCOPE_BOTTOM, valueOf(*sc.bottom, tc.type)), 0);
      }
      EXPECT_EQ(scopeInfo(t, SCOPE_TOP), sc.top ? valueOf(*sc.top, tc.type) : zx::Value());
      EXPECT_EQ(scopeInfo(t, SCOPE_BOTTOM), sc.bottom ? valueOf(*sc.bottom, tc.type) : zx::Value());
      std::vector<uint32_t> shown = inScope(m, sc);
      if (std::string(sc.what) == "both") {
        ASSERT_GT(shown.size(), 5u) << "the values miss the data";
      }
      if (std::string(sc.what) == "inverted") {
        ASSERT_TRUE(shown.empty());
      }

      // Walks from each end.
      std::vector<uint32_t> seen;
      for (t.top(); !t.eof() && seen.size() <= rows.size(); t.skip(1)) seen.push_back(t.recno());
      EXPECT_EQ(seen, shown);
      if (shown.empty()) {
        EXPECT_TRUE(t.bof()) << "nothing to show: both ends";
      }
      seen.clear();
      t.bottom();
      while (!t.eof() && seen.size() <= rows.size()) {
        seen.push_back(t.recno());
        t.skip(-1);
        if (t.bof()) break;
      }
      std::reverse(seen.begin(), seen.end());
      EXPECT_EQ(seen, shown);
      t.go(0);
      t.skip(-1);
      EXPECT_EQ(at(t), shown.empty() ? 0 : shown.back()) << "back from the end of the file";
      EXPECT_EQ(query(t, 26), static_cast<int64_t>(shown.size())) << "key count";

      // One step each way from every record, inside the scopes or not, and
      // the key position of each.
      for (size_t i = 0; i < m.order.size(); ++i) {
        uint32_t n = m.order[i];
        auto in = std::find(shown.begin(), shown.end(), n);
        bool before = !shown.empty() && in == shown.end() &&
                      std::find(m.order.begin(), m.order.end(), shown.front()) > m.order.begin() + i;
        uint32_t forward = 0, backward = 0;
        bool bof = false;
        if (in != shown.end()) {
          forward = in + 1 != shown.end() ? *(in + 1) : 0;
          backward = in != shown.begin() ? *(in - 1) : shown.front();
          bof = in == shown.begin();
        } else if (!shown.empty()) {
          // Before the range a step either way enters it at its first key
          // (BOF when backward); after it, forward is the end and backward
          // its last key.
          forward = before ? shown.front() : 0;
          backward = before ? shown.front() : shown.back();
          bof = before;
        }
        t.go(n);
        int64_t position = in != shown.end() ? in - shown.begin() + 1 : static_cast<int64_t>(shown.size()) + 1;
        EXPECT_EQ(query(t, 3), position) << "position of " << n;
        t.skip(1);
        EXPECT_EQ(at(t), forward) << "after " << n;
        t.go(n);
        t.skip(-1);
        EXPECT_EQ(at(t), backward) << "before " << n;
        if (backward != 0) {
          EXPECT_EQ(t.bof(), bof) << "before " << n;
        }
      }

      // Going to each key position.
      for (int64_t p = 0; p <= static_cast<int64_t>(shown.size()) + 1; ++p) {
        bool inside = p >= 1 && p <= static_cast<int64_t>(shown.size());
        EXPECT_EQ(query(t, ORDER_QUERY_GOTO_POSITION, p), inside ? 1 : 0) << "position " << p;
        EXPECT_EQ(at(t), inside ? shown[p - 1] : 0) << "position " << p;
      }

      // Seeks, in byte order and in a language's order (the sentinel seek
      // of short texts).
      for (zx::rt::CharacterOrder order : {zx::rt::CharacterOrder::Bytes, zx::rt::CharacterOrder::Language}) {
        zx::rt::setCharacterOrder(order);
        for (const Probe& p : v.probes) {
          for (int mode = 0; mode < 4; ++mode) {
            bool soft = mode & 1, last = mode & 2;
            Landing want = expectedSeek(m, shown, p, soft, last);
            zx::Value value = valueOf(p, tc.type);
            SCOPED_TRACE("seek \"" + value.text() + "\"" + (soft ? " soft" : "") + (last ? " last" : "") +
                         (order == zx::rt::CharacterOrder::Bytes ? "" : ", language order"));
            EXPECT_EQ(seek(t, value, soft, last), want.found);
            EXPECT_EQ(at(t), want.recno);
          }
        }
        zx::rt::setCharacterOrder(zx::rt::CharacterOrder::Bytes);
      }
    }
  }
}

}  // namespace

/* 4. The scope's life and its errors. */

TEST_F(ScopeTest, ScopesGoWhenTheControllingOrderChangesAndStayOtherwise) {
  std::vector<Row> rows = makeRows(40);
  zx::Table t = open(rows);
  std::string other = dir.file("other.mdx");
  zx::OrderOptions inOther;
  inOther.bag = other;
  t.createOrder("OTHER", "AMT", inOther);  // a new bag is the only one open
  t.openBag(dir.file("s.mdx"));
  const int64_t all = static_cast<int64_t>(rows.size());
  auto scopeName = [&] {
    t.setOrder("NAME");
    ASSERT_EQ(setScope(t, SCOPE_TOP, zx::Value("C")), 0);
    ASSERT_EQ(setScope(t, SCOPE_BOTTOM, zx::Value("D")), 0);
    ASSERT_LT(query(t, 26), all);
  };
  struct Case {
    const char* what;
    bool keeps;  // the scopes still apply to NAME afterwards
    void (*change)(zx::Table&, const std::string& other);
  } cases[] = {
      {"a skip, a seek and a changed record", true,
       [](zx::Table& t, const std::string&) {
         t.top();
         t.skip(2);
         t.seek(zx::Value("C"));
         t.put("NAME", zx::Value("CC"));
         t.commit();
       }},
      {"the orders rebuilt", true, [](zx::Table& t, const std::string&) { t.reindex(); }},
      {"focus on the same order again", false, [](zx::Table& t, const std::string&) { t.setOrder("NAME"); }},
      {"focus on another order and back", false,
       [](zx::Table& t, const std::string&) {
         t.setOrder("AMT");
         EXPECT_EQ(scopeInfo(t, SCOPE_TOP), zx::Value()) << "not AMT's scope";
         t.setOrder("NAME");
       }},
      {"an order created", false,
       [](zx::Table& t, const std::string&) {
         t.createOrder("NEWER", "DAY");
         EXPECT_EQ(scopeInfo(t, SCOPE_TOP), zx::Value()) << "not the new order's scope";
         t.setOrder("NAME");
       }},
      {"another bag opened", false,
       [](zx::Table& t, const std::string& other) {
         t.closeBags(other);
         t.openBag(other);
         EXPECT_EQ(t.order(), "OTHER");
         EXPECT_EQ(scopeInfo(t, SCOPE_TOP), zx::Value());
         t.setOrder("NAME");
       }},
      {"the bags closed and opened again", false,
       [](zx::Table& t, const std::string& other) {
         t.closeBags();
         t.openBag(other);
         t.openBag("s.mdx");
         t.setOrder("NAME");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scopeName();
    int64_t scoped = query(t, 26);
    c.change(t, other);
    ASSERT_EQ(t.order(), "NAME");
    EXPECT_EQ(query(t, 26), c.keeps ? scoped : all);
    EXPECT_EQ(scopeInfo(t, SCOPE_BOTTOM), c.keeps ? zx::Value("D") : zx::Value());
  }
  // the scoped order deleted: natural order, and no scope comes back with
  // an order of the same name
  scopeName();
  t.deleteOrder("NAME");
  EXPECT_EQ(scopeInfo(t, SCOPE_TOP), zx::Value());
  t.createOrder("NAME", "NAME");
  EXPECT_EQ(query(t, 26), all);
  // one side cleared by an empty value, both by ClearScope
  scopeName();
  ASSERT_EQ(setScope(t, SCOPE_TOP, zx::Value()), 0);
  EXPECT_EQ(scopeInfo(t, SCOPE_TOP), zx::Value());
  EXPECT_EQ(scopeInfo(t, SCOPE_BOTTOM), zx::Value("D"));
  ASSERT_EQ(SELF_ClearScope(t.workArea()), 0);
  EXPECT_EQ(query(t, 26), all);
  // the order count of slot 63 is the driver's own
  uint32_t count = 0;
  ASSERT_EQ(SELF_OrderCount(t.workArea(), &count), 0);
  EXPECT_EQ(count, t.orderCount());
  EXPECT_EQ(count, 8u);
}

TEST_F(ScopeTest, RefusedScopesAndPositionsNameTheFileAndChangeNothing) {
  zx::Table t = open(makeRows(20));
  struct Case {
    const char* what;
    const char* order;    // the controlling order for the call, "" none
    zx::Value held;       // a scope set before, which the refusal leaves alone
    uint32_t code;        // driver code expected
    uint32_t general;     // general code expected
    const char* file;     // the file the error names
    const char* says;     // part of the description
    int32_t (*call)(zx::Table&);
  } cases[] = {
      {"a scope in record-number order", "", zx::Value(), 1152, 0, "s.dbf", "choose an order",
       [](zx::Table& t) { return setScope(t, SCOPE_TOP, zx::Value("B")); }},
      {"a number for a character order", "NAME", zx::Value("B"), 1120, 33, "s.mdx", "give a character value",
       [](zx::Table& t) { return setScope(t, SCOPE_BOTTOM, zx::Value(5)); }},
      {"text for a date order", "DAY", zx::Value(zx::Date{baseDay() + 3}), 1120, 33, "s.mdx",
       "give a date value", [](zx::Table& t) { return setScope(t, SCOPE_TOP, zx::Value("2021")); }},
      {"a side that is neither top nor bottom", "NAME", zx::Value("B"), 1120, 0, "s.dbf", "neither the top",
       [](zx::Table& t) { return setScope(t, 7, zx::Value("B")); }},
      {"a key position in record-number order", "", zx::Value(), 1152, 0, "s.dbf", "choose an order",
       [](zx::Table& t) {
         int32_t status = 0;
         query(t, ORDER_QUERY_GOTO_POSITION, 1, &status);
         return status;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.setOrder(c.order);
    if (!c.held.isNil()) {
      ASSERT_EQ(setScope(t, SCOPE_TOP, c.held), 0);
    }
    t.go(3);
    zx::rt::clearLastError();
    EXPECT_NE(c.call(t), 0);
    const zx::rt::ErrorRecord* e = zx::rt::lastError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->driverCode, c.code);
    EXPECT_EQ(e->generalCode, c.general);
    std::string file = e->fileText;
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(file.find(c.file), std::string::npos) << e->fileText;
    EXPECT_NE(e->description.find(c.says), std::string::npos) << e->description;
    EXPECT_EQ(scopeInfo(t, SCOPE_TOP), c.held) << "the scope stays as it was";
    EXPECT_EQ(scopeInfo(t, SCOPE_BOTTOM), zx::Value());
    EXPECT_EQ(t.recno(), 3u) << "the work area does not move";
  }
  // a key position that is not a number
  t.setOrder("NAME");
  BagRequest req{};
  hs()->putString(&req.value, "1", 1);
  zx::rt::clearLastError();
  EXPECT_NE(SELF_OrderQuery(t.workArea(), ORDER_QUERY_GOTO_POSITION, &req), 0);
  ASSERT_NE(zx::rt::lastError(), nullptr);
  EXPECT_EQ(zx::rt::lastError()->generalCode, 33u);
  hs()->releaseValue(&req.value);
  hs()->releaseValue(&req.result);
  // clearing needs no order
  t.setOrder("");
  EXPECT_EQ(setScope(t, SCOPE_TOP, zx::Value()), 0);
}
