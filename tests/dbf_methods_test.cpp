// The DBF driver calls its neighbours through the work area's method table,
// so that a driver stacked on it sees every call: these tests lay counting
// entries over single slots of an open work area and watch them.
#include "host/host.h"
#include "runtime/dbf/dbf.h"
#include "runtime/report.h"
#include "runtime/workspace.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;

// What the overlaid entries saw; one test at a time.
struct Seen {
  int moveBy = 0;        // MoveBy calls
  int beginEdit = 0;     // BeginEdit calls
  int reports = 0;       // ReportError calls
  int resolves = 0;      // ResolveRelation calls
  uint32_t code = 0;     // the last reported driver code
} seen;

const RddMethod* parent() { return zx::rt::dbf::methodTable(); }

int32_t countingMoveBy(WorkArea* lpa, int32_t n) {
  ++seen.moveBy;
  return RDD_CALL(parent(), SLOT_MoveBy, METHOD_Signed)(lpa, n);
}
int32_t countingBeginEdit(WorkArea* lpa) {
  ++seen.beginEdit;
  return RDD_CALL(parent(), SLOT_BeginEdit, METHOD_Void)(lpa);
}
int32_t countingReport(WorkArea* lpa, ErrorInfo* e, uint32_t flags) {
  ++seen.reports;
  seen.code = e->driverCode;
  return RDD_CALL(parent(), SLOT_ReportError, METHOD_ReportError)(lpa, e, flags);
}
int32_t countingResolve(WorkArea* lpa) {
  ++seen.resolves;
  return RDD_CALL(parent(), SLOT_ResolveRelation, METHOD_Void)(lpa);
}

class MethodTest : public DbfTest {
 protected:
  void SetUp() override {
    seen = Seen{};
    t = zx::openTable(makePeople("m.dbf", 5), dbftest::dbfOpen());
    lpa = t.workArea();
  }
  zx::Table t;
  WorkArea* lpa = nullptr;
};

TEST_F(MethodTest, HiddenRecordsArePassedThroughTheAreasMoveBy) {
  lpa->methods[SLOT_MoveBy] = RDD_ENTRY(countingMoveBy);
  t.setFilter("AGE = 50");
  t.top();
  EXPECT_EQ(t.recno(), 5u);
  EXPECT_EQ(seen.moveBy, 4);  // one step over each of the four hidden records
  seen.moveBy = 0;
  t.skip(-1);  // back over four hidden records, then past the top
  EXPECT_TRUE(t.bof());
  EXPECT_GE(seen.moveBy, 5);
}

TEST_F(MethodTest, EveryChangeBeginsWithBeginEditThroughTheArea) {
  lpa->methods[SLOT_BeginEdit] = RDD_ENTRY(countingBeginEdit);
  t.go(2);
  t.put("AGE", 1);
  t.put("NAME", "x");  // the buffer is already being changed
  EXPECT_EQ(seen.beginEdit, 1);
  t.go(3);
  t.remove();
  EXPECT_EQ(seen.beginEdit, 2);
  t.append();  // a new record needs no BeginEdit: nothing of it is in the index yet
  t.put("AGE", 2);
  EXPECT_EQ(seen.beginEdit, 2);
}

TEST_F(MethodTest, ErrorsGoThroughTheAreasReportError) {
  lpa->methods[SLOT_ReportError] = RDD_ENTRY(countingReport);
  EXPECT_FALSE(dbftest::errorOf([&] { t.put("AGE", 5000); }).empty());
  EXPECT_EQ(seen.reports, 1);
  EXPECT_EQ(seen.code, zx::rt::DBF_ERR_WIDTH);
}

TEST_F(MethodTest, ChildResolvesItsRelationThroughItsOwnTable) {
  zx::Table child = zx::openTable(makePeople("c.dbf", 5), dbftest::options("CHILD"));
  WorkArea* kid = child.workArea();
  kid->methods[SLOT_ResolveRelation] = RDD_ENTRY(countingResolve);
  t.setRelation(child, "6 - RECNO()");
  t.go(2);
  EXPECT_NE(kid->lpdbriPending, nullptr);  // marked by the move, not yet resolved
  EXPECT_EQ(seen.resolves, 0);
  EXPECT_EQ(child.recno(), 4u);
  EXPECT_EQ(seen.resolves, 1);
  EXPECT_EQ(kid->lpdbriPending, nullptr);
  EXPECT_EQ(child.get("AGE"), zx::Value(40));
  EXPECT_EQ(seen.resolves, 1);  // resolved once per move
}

TEST_F(MethodTest, FilterKeepsTheResultRecord) {
  t.setFilter("AGE > 0");
  Item kept{};
  HostServicesGet()->putString(&kept, "seek key", 8);
  HostServicesGet()->copyValue(&lpa->result.value, &kept);
  t.skip(1);
  EXPECT_STREQ(HostServicesGet()->stringText(&lpa->result.value), "seek key");
  HostServicesGet()->releaseValue(&kept);
}

TEST_F(MethodTest, FieldsTakeTheirXbaseTextForm) {
  t.go(1);
  struct Case {
    uint32_t field;      // 1 NAME C(10), 2 AGE N(3), 3 PAY N(8,2), 4 BORN D, 5 OK L
    const char* text;    // given
    const char* stored;  // field bytes afterwards; nullptr = refused
  } cases[] = {
      {2, " 42 ", " 42"},  {3, "-1.5", "   -1.50"}, {4, "20240229", "20240229"}, {4, "", "        "},
      {5, "y", "T"},       {5, "?", " "},           {1, "text", "text      "},  {2, "4x", nullptr},
      {4, "20230229", nullptr}, {5, "maybe", nullptr}, {2, "1000", nullptr},
  };
  for (const Case& c : cases) {
    Item out{};
    int32_t r = RDD_CALL(lpa->methods, SLOT_FieldFromText, METHOD_FieldFromText)(lpa, c.field, c.text);
    RDD_CALL(lpa->methods, SLOT_FieldToText, METHOD_Field)(lpa, c.field, &out);
    std::string stored = HostServicesGet()->stringText(&out);
    HostServicesGet()->releaseValue(&out);
    if (c.stored == nullptr) {
      EXPECT_NE(r, 0) << c.field << " '" << c.text << "'";
    } else {
      EXPECT_EQ(r, 0) << c.field << " '" << c.text << "'";
      EXPECT_EQ(stored, c.stored) << c.field << " '" << c.text << "'";
    }
  }
  zx::rt::clearLastError();
}

// The DBF driver answers table questions from its header and order
// questions with empty values; what needs an order is refused naming the
// table, and so is a question it does not know.
TEST_F(MethodTest, TableInfoAnswersAndNoOrders) {
  const HostServices* h = HostServicesGet();
  struct Case {
    uint32_t code;     // TABLE_INFO_*
    uint32_t type;     // the answer's type
    int64_t number;    // integer, date and logical answers
    const char* text;  // string answers
  } cases[] = {
      {TABLE_INFO_RECORD_COUNT, ITEM_INTEGER, 5, nullptr},
      {TABLE_INFO_LAST_UPDATE, ITEM_DATE, h->today(), nullptr},
      {TABLE_INFO_HEADER_LENGTH, ITEM_INTEGER, 32 + 5 * 32 + 1, nullptr},
      {TABLE_INFO_RECORD_LENGTH, ITEM_INTEGER, 1 + 10 + 3 + 8 + 8 + 1, nullptr},
      {TABLE_INFO_TABLE_EXT, ITEM_STRING, 0, ".dbf"},
      {TABLE_INFO_MEMO_EXT, ITEM_STRING, 0, ".dbt"},
      {TABLE_INFO_BAG_EXT, ITEM_STRING, 0, ""},
      {TABLE_INFO_SHARED, ITEM_LOGICAL, 0, nullptr},
      {TABLE_INFO_READONLY, ITEM_LOGICAL, 0, nullptr},
  };
  for (const Case& c : cases) {
    Item v{};
    ASSERT_EQ(SELF_TableInfo(lpa, c.code, &v), 0) << c.code;
    EXPECT_EQ(v.type, c.type) << c.code;
    if (c.text != nullptr)
      EXPECT_STREQ(h->stringText(&v), c.text) << c.code;
    else
      EXPECT_EQ(v.v.l, c.number) << c.code;
    h->releaseValue(&v);
  }

  BagRequest req{};
  ASSERT_EQ(SELF_OrderQuery(lpa, 1, &req), 0);  // the controlling order's name: none
  EXPECT_EQ(req.result.type, uint32_t{ITEM_STRING});
  EXPECT_STREQ(h->stringText(&req.result), "");
  h->releaseValue(&req.result);

  lpa->methods[SLOT_ReportError] = RDD_ENTRY(countingReport);
  Item v{};
  EXPECT_NE(SELF_TableInfo(lpa, 999, &v), 0);
  EXPECT_EQ(seen.code, zx::rt::DBF_ERR_ARGUMENT);
  std::string message = dbftest::errorOf([&] { t.createOrder("AGE", "AGE"); });
  EXPECT_EQ(seen.code, zx::rt::DBF_ERR_NO_ORDER);
  EXPECT_NE(message.find("m.dbf"), std::string::npos) << message;
  EXPECT_NE(dbftest::errorOf([&] { t.seek(zx::Value(10)); }), "");
  EXPECT_EQ(seen.code, zx::rt::DBF_ERR_NO_ORDER);
  EXPECT_TRUE(t.eof());  // a seek that cannot search finds nothing
  EXPECT_EQ(seen.reports, 3);
}

}  // namespace
