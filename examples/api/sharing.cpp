// The guide's example of sharing a table between processes (docs/api.md,
// "Locks and sharing"): a second process holds a record lock, this one is
// refused it until the other lets go, then changes the record; appends of
// both meet in one file.
//
//   api_sharing [directory]
//
// The two processes take turns through two pipes, so the output is the
// same on every run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

namespace {

void send(int fd) {
  char c = 1;
  if (write(fd, &c, 1) != 1) std::perror("write");
}

void await(int fd) {
  char c;
  if (read(fd, &c, 1) != 1) std::perror("read");
}

zx::Table openShared(const std::string& path) {
  zx::OpenOptions options;
  options.shared = true;  // other programs may open it too; changes need locks
  return zx::openTable(path, options);
}

// The other process: locks record 1, lets this one try, appends, lets go.
int other(const std::string& path, int toParent, int fromParent) {
  try {
    zx::Table t = openShared(path);
    t.go(1);
    t.lock();
    send(toParent);
    await(fromParent);  // the parent has been refused
    t.append();         // locks the new record as well
    t.put("NAME", "second");
    t.commit();
    t.unlock();  // every lock
    t.close();
    send(toParent);
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_sharing (other process): %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string path = dir + "/shared.dbf";
  try {
    zx::createTable(path, {{"NAME", 'C', 10}, {"VISITS", 'N', 4}});
    zx::Table setup = zx::openTable(path);
    setup.append();
    setup.put("NAME", "first");
    setup.close();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_sharing: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return 1;
  pid_t child = fork();
  if (child == 0) _exit(other(path, up[1], down[0]));

  int status = 1;
  try {
    zx::setLockTimeout(std::chrono::milliseconds(200));  // how long a busy header byte is waited for
    zx::Table t = openShared(path);
    await(up[0]);  // the other process holds record 1
    t.go(1);
    std::printf("lock record 1 while another process holds it: %s\n", t.lock() ? "taken" : "refused");
    send(down[1]);
    await(up[0]);  // it has appended and let go
    bool taken = t.lock();  // and reads the record again
    std::printf("after it let go: %s\n", taken ? "taken" : "refused");
    t.put("VISITS", t.get("VISITS").number() + 1);
    t.commit();
    t.unlock();
    std::printf("records now: %u\n", t.reccount());
    for (t.top(); !t.eof(); t.skip())
      std::printf("  %u %s %s\n", t.recno(), t.get("NAME").string().c_str(), t.get("VISITS").text().c_str());
    zx::closeAll();
    waitpid(child, &status, 0);
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_sharing: %s\n", e.what());
    return 1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
