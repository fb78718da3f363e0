// The public API from several threads at once: tables of their own, one
// handle that every thread uses, one file open in a work area per thread,
// and the selected work area, which belongs to each thread.  Every table
// ends with a clean index check and is compared record by record with
// what the threads appended.
//
// ZX_THREAD_RECORDS is the records each thread appends: a few thousand in
// the sanitizer builds, 10,000 in the others (tests/CMakeLists.txt).
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "tests/support/dbf_support.h"

#ifndef ZX_THREAD_RECORDS
#define ZX_THREAD_RECORDS 1000
#endif

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

constexpr int kRecords = ZX_THREAD_RECORDS;

// Record i of thread t: ID t * 1000000 + i, NAME "T<t>-<i>" and AMT i / 4,
// so that every field tells who wrote it.
double idOf(int thread, int i) { return thread * 1000000.0 + i; }
// append(), not "T" + std::to_string(): GCC 12 at -O3 warns falsely
std::string nameOf(int thread, int i) {
  return std::string("T").append(std::to_string(thread)).append("-").append(std::to_string(i));
}
std::string numbered(const char* prefix, int k) { return std::string(prefix).append(std::to_string(k)); }

const std::vector<zx::FieldSpec> kFields = {{"ID", 'N', 8, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 9, 2}};

// Three tags on the production index: a number, a text and a descending
// expression of two fields.
void makeTable(const std::string& path) {
  zx::createTable(path, kFields);
  zx::Table t = zx::openTable(path);  // its alias, from the file name, is its own
  t.createOrder("ID", "ID");
  t.createOrder("NAME", "NAME");
  zx::OrderOptions down;
  down.descending = true;
  t.createOrder("MIXED", "STR(AMT, 9, 2) + NAME", down);
  t.close();
}

void putRecord(zx::Table& t, int thread, int i) {
  t.put("ID", idOf(thread, i));
  t.put("NAME", nameOf(thread, i));
  t.put("AMT", zx::Value::number(i / 4.0, 9, 2));
}

// Opens path and checks it: a clean index check, and records 0..perThread-1
// of every thread in 0..threads-1 present once, whole, and in the order each
// thread appended them.
void expectAllRecords(const std::string& path, int threads, int perThread) {
  zx::Table t = zx::openTable(path, dbftest::options("CHECKED", false, true, "ZELTIX"));
  std::vector<std::string> faults = t.checkOrders();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
  EXPECT_EQ(t.orderCount(), 3u);
  ASSERT_EQ(t.reccount(), static_cast<uint32_t>(threads * perThread));
  std::vector<int> next(threads, 0);  // the record each thread is expected to have written next
  t.setOrder(0u);
  for (t.top(); !t.eof(); t.skip()) {
    double id = t.get("ID").number();
    int thread = static_cast<int>(id / 1000000), i = static_cast<int>(id) % 1000000;
    ASSERT_TRUE(thread >= 0 && thread < threads) << "record " << t.recno() << " has ID " << id;
    ASSERT_EQ(i, next[thread]) << "record " << t.recno() << " of thread " << thread;
    ++next[thread];
    ASSERT_EQ(t.get("NAME").string(), nameOf(thread, i) + std::string(12 - nameOf(thread, i).size(), ' '))
        << "record " << t.recno();
    ASSERT_EQ(t.get("AMT").number(), i / 4.0) << "record " << t.recno();
  }
  for (int k = 0; k < threads; ++k) EXPECT_EQ(next[k], perThread) << "thread " << k;
  t.close();
}

// Runs body(k) in threads 0..n-1 at once and waits for them; an exception in
// a thread fails the test with its text.
template <typename Body>
void inThreads(int n, Body body) {
  std::vector<std::thread> threads;
  std::vector<std::string> failures(n);
  std::atomic<int> ready{0};
  for (int k = 0; k < n; ++k)
    threads.emplace_back([&, k] {
      ++ready;
      while (ready < n) std::this_thread::yield();  // start together
      try {
        body(k);
      } catch (const std::exception& e) {
        failures[k] = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < n; ++k) EXPECT_EQ(failures[k], "") << "thread " << k;
}

class ApiThreads : public DbfTest, public ::testing::WithParamInterface<int> {};

// Each thread makes, indexes and fills a table of its own, and evaluates in
// its own selected area all the while.
TEST_P(ApiThreads, TablesOfTheirOwn) {
  const int n = GetParam();
  const int perThread = kRecords / 4;
  inThreads(n, [&](int k) {
    std::string path = dir.file(numbered("own", k) + ".dbf");
    makeTable(path);
    zx::Table t = zx::openTable(path, dbftest::options(numbered("OWN", k), false, false, "ZELTIX"));
    for (int i = 0; i < perThread; ++i) {
      t.append();
      putRecord(t, 0, i);
      if (zx::evaluate("ID") != zx::Value(idOf(0, i)))
        throw std::runtime_error("thread " + std::to_string(k) + " evaluated ID " + zx::evaluate("ID").text() +
                                 " at record " + std::to_string(i));
    }
    t.close();
  });
  for (int k = 0; k < n; ++k) expectAllRecords(dir.file(numbered("own", k) + ".dbf"), 1, perThread);
}

// One handle used by every thread: a RuntimeLock keeps each record's
// append, fields and commit together.
TEST_P(ApiThreads, OneHandleForEveryThread) {
  const int n = GetParam();
  std::string path = dir.file("one.dbf");
  makeTable(path);
  zx::Table t = zx::openTable(path, dbftest::options("ONE", false, false, "ZELTIX"));
  inThreads(n, [&](int k) {
    for (int i = 0; i < kRecords; ++i) {
      zx::RuntimeLock hold;
      t.append();
      putRecord(t, k, i);
      t.commit();
    }
  });
  t.close();
  expectAllRecords(path, n, kRecords);
}

// The file open shared in a work area per thread: the record locks and the
// shared index keep the threads apart as they keep processes apart.  (Fewer
// records: a shared table writes its files through at every commit.)
TEST_P(ApiThreads, AWorkAreaPerThreadOnOneSharedFile) {
  const int n = GetParam();
  std::string path = dir.file("shared.dbf");
  makeTable(path);
  inThreads(n, [&](int k) {
    zx::Table t = zx::openTable(path, dbftest::options(numbered("S", k), true, false, "ZELTIX"));
    for (int i = 0; i < kRecords / 20; ++i) {
      t.append();  // locks the new record
      putRecord(t, k, i);
      t.commit();
      t.unlock();
    }
    t.close();
  });
  expectAllRecords(path, n, kRecords / 20);
}

// A progress callback runs with the runtime lock held and may call the API
// again, while another thread waits its turn to append.
TEST_F(DbfTest, AProgressCallbackCallsTheApiWhileAnotherThreadAppends) {
  std::string mine = dir.file("mine.dbf"), other = dir.file("other.dbf");
  makeTable(mine);
  makeTable(other);
  zx::Table t = zx::openTable(mine, dbftest::options("MINE", false, false, "ZELTIX"));
  for (int i = 0; i < kRecords; ++i) {
    t.append();
    putRecord(t, 0, i);
  }
  int calls = 0;
  inThreads(2, [&](int k) {
    if (k == 0) {
      bool made = t.createOrder("BYNAME", "NAME", {}, [&](uint64_t done, uint64_t total) {
        ++calls;
        return t.reccount() == total && done <= total;  // the API from inside a call
      });
      if (!made) throw std::runtime_error("the build was stopped");
    } else {
      zx::Table o = zx::openTable(other, dbftest::options("OTHER", false, false, "ZELTIX"));
      for (int i = 0; i < kRecords / 4; ++i) {
        o.append();
        putRecord(o, 0, i);
      }
      o.close();
    }
  });
  EXPECT_GT(calls, 0);
  EXPECT_EQ(t.orderCount(), 4u);
  EXPECT_TRUE(t.checkOrders().empty());
  t.close();
  expectAllRecords(other, 1, kRecords / 4);
}

INSTANTIATE_TEST_SUITE_P(Threads, ApiThreads, ::testing::Values(1, 2, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// A thread that selected nothing has no current table and evaluates without
// one; selecting in one thread changes nothing in another, also when the
// area another thread selected is closed and opened again.
TEST_F(DbfTest, TheSelectedWorkAreaBelongsToItsThread) {
  std::string otherPath = makePeople("other.dbf", 3);
  zx::Table people = zx::openTable(makePeople("people.dbf", 2));
  people.go(2);
  std::thread([&] {
    EXPECT_FALSE(zx::current().has_value());
    EXPECT_EQ(zx::evaluate("1 + 2"), zx::Value(3));
    EXPECT_NE(errorOf([] { zx::evaluate("AGE"); }), "");  // no table here, not the main thread's
    zx::Table other = zx::openTable(otherPath, dbftest::options("OTHER"));
    other.go(3);
    EXPECT_EQ(zx::evaluate("AGE"), zx::Value(30));
    zx::select("PEOPLE");  // this thread's choice only
    EXPECT_EQ(zx::evaluate("AGE"), zx::Value(20));
  }).join();
  ASSERT_TRUE(zx::current().has_value());
  EXPECT_EQ(zx::current()->alias(), "PEOPLE");

  // the main thread selects OTHER's area; another thread closes OTHER and
  // opens a table that takes the same area
  zx::Table other = zx::select("OTHER");
  uint32_t area = other.area();
  std::thread([&] {
    other.close();
    EXPECT_EQ(zx::openTable(otherPath, dbftest::options("NEWCOMER")).area(), area);
  }).join();
  EXPECT_FALSE(zx::current().has_value());
  EXPECT_NE(errorOf([] { zx::evaluate("AGE"); }), "");
}

}  // namespace
