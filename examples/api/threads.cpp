// The guide's example of threads (docs/api.md, "Threads"): threads with
// tables of their own, one table filled by several threads through one
// handle, and the selected work area of each thread.
//
//   api_threads [directory]
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    // Each thread its own table: every call is whole, whatever the others do.
    std::vector<std::thread> workers;
    for (int k = 0; k < 4; ++k)
      workers.emplace_back([&dir, k] {
        std::string path = dir + "/part" + std::to_string(k) + ".dbf";
        zx::createTable(path, {{"N", 'N', 6}});
        zx::Table t = zx::openTable(path);  // selected in this thread only
        for (int i = 0; i < 1000; ++i) {
          t.append();
          t.put("N", i);
        }
        t.createOrder("N", "N");
        zx::evaluate("N");  // this thread's table, whatever the others selected
        t.close();
      });
    for (std::thread& w : workers) w.join();

    // One handle, several threads: a RuntimeLock keeps each record's calls together.
    std::string path = dir + "/log.dbf";
    zx::createTable(path, {{"WORKER", 'N', 2}, {"SEQ", 'N', 6}});
    zx::Table log = zx::openTable(path);
    workers.clear();
    for (int k = 0; k < 4; ++k)
      workers.emplace_back([&log, k] {
        for (int i = 0; i < 500; ++i) {
          zx::RuntimeLock hold;  // no other thread's call until it goes
          log.append();
          log.put("WORKER", k);
          log.put("SEQ", i);
          log.commit();
        }
      });
    for (std::thread& w : workers) w.join();
    std::printf("log: %u records\n", log.reccount());

    std::thread([] {
      std::printf("a new thread has a current table: %s\n", zx::current() ? "yes" : "no");
      zx::select("LOG");  // selects for this thread alone
      std::printf("after select: %s\n", zx::current()->alias().c_str());
    }).join();
    for (int k = 0; k < 4; ++k) {
      zx::Table part = zx::openTable(dir + "/part" + std::to_string(k) + ".dbf");
      std::printf("part%d: %u records, %zu index faults\n", k, part.reccount(), part.checkOrders().size());
      part.close();
    }
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_threads: %s\n", e.what());
    return 1;
  }
  return 0;
}
