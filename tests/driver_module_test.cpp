// The driver as a loadable module: ZELTIX.rdd exports RDDINIT and nothing
// else, the runtime's loader finds and loads it by name, and the module's
// RDDINIT stacks its methods over a parent table.  Also the loader's
// search order and its errors.  Built with ZX_STATIC_DRIVER, the driver is
// the runtime's built-in one instead and no module file exists.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "tests/support/frame_fake_parent.h"
#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

extern "C" int32_t RDDINIT(uint32_t, RddMethod*, uint32_t*, uint32_t, ErrorInfo*);

namespace {

using zx::test::TempDir;

const std::string kBinaryDir = ZX_BINARY_DIR;
const std::string kModule = kBinaryDir + "/ZELTIX.rdd";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#ifdef ZX_STATIC_DRIVER
TEST(DriverModule, TheBuiltInDriverNeedsNoFile) {
  TempDir empty;
  EXPECT_NE(access(kModule.c_str(), F_OK), 0) << kModule << " is built although the driver is built in";
  zx::rt::setDriverDirectory(empty.path());
  std::string error;
  EXPECT_EQ(zx::rt::loadDriver("zeltix", &error), &RDDINIT) << error;
  zx::rt::setDriverDirectory("");
}
#else
TEST(DriverModule, ExportsOnlyRddinit) {
  ASSERT_EQ(access(kModule.c_str(), R_OK), 0) << kModule << " is not built";
  std::string command = "nm -D --defined-only '" + kModule + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.push_back(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, std::vector<std::string>{"RDDINIT"});
}
#endif

TEST(DriverModule, LoadsOnceByNameAndStacksOverAParent) {
  zx::rt::setDriverDirectory(kBinaryDir);
  std::string error;
  RDDINIT_FN init = zx::rt::loadDriver("ZELTIX", &error);
  ASSERT_NE(init, nullptr) << error;
  EXPECT_EQ(zx::rt::loadDriver("zeltix", &error), init) << "loaded twice";
#ifdef ZX_STATIC_DRIVER
  EXPECT_EQ(init, &RDDINIT) << "not the built-in driver";
#else
  EXPECT_NE(init, &RDDINIT) << "the test's own copy, not the module's";
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(init), &info), 0);
  EXPECT_TRUE(contains(info.dli_fname, "ZELTIX.rdd")) << info.dli_fname;
#endif

  frame::FakeParent parent;
  RddMethod table[RDD_METHOD_COUNT];
  std::memcpy(table, parent.table, sizeof table);
  uint32_t size = sizeof(WorkArea);
  ErrorInfo err{};
  ASSERT_EQ(init(2799, table, &size, 1, &err), -1);
  EXPECT_EQ(err.driverCode, 1115u);
  EXPECT_STREQ(err.fileText, "ZELTIX.RDD");

  ASSERT_EQ(init(HOST_VERSION, table, &size, 1, &err), 0);
  EXPECT_GT(size, sizeof(WorkArea));
  EXPECT_NE(table[SLOT_MoveFirst], parent.table[SLOT_MoveFirst]);
  EXPECT_EQ(table[SLOT_Skip], parent.table[SLOT_Skip]);

  frame::FakeArea area(1, size, table);
  ASSERT_EQ(SELF_InitArea(area.lpa()), 0);
  EXPECT_EQ(parent.callsTo(SLOT_InitArea).size(), 1u);
  char name[8] = {};
  EXPECT_EQ(SELF_DriverName(area.lpa(), name), 0);
  EXPECT_STREQ(name, "ZELTIX");
  EXPECT_EQ(SELF_FreeArea(area.lpa()), 0);
  uint32_t flag = 0;
  EXPECT_EQ(RDD_CALL(table, SLOT_UnloadDriver, METHOD_Unload)(&flag), 0);
  EXPECT_EQ(flag, 1u);
}

TEST(DriverModule, SearchOrderAndErrorsNameTheFileTried) {
  TempDir empty, other;
  std::string error;

  // Not found anywhere: every file tried is named, the runtime's zeltix/
  // folder last (here the runtime is inside the test program), and the
  // message says how to point the loader at the file.
  const std::vector<std::string> always = {kBinaryDir + "/NOSUCH.rdd", kBinaryDir + "/zeltix/NOSUCH.rdd"};
  zx::rt::setDriverDirectory(empty.path());
  EXPECT_EQ(zx::rt::loadDriver("NOSUCH", &error), nullptr);
  EXPECT_TRUE(contains(error, "(looked for " + empty.path() + "/NOSUCH.rdd, " + always[0] + ", " + always[1] + ")"))
      << error;
  EXPECT_TRUE(contains(error, "ZELTIX_DRIVER_PATH is not searched")) << error;
  zx::rt::setDriverDirectory("");
  setenv("ZELTIX_DRIVER_PATH", (empty.path() + ":" + other.path()).c_str(), 1);
  EXPECT_EQ(zx::rt::loadDriver("NOSUCH", &error), nullptr);
  EXPECT_TRUE(contains(error, "(looked for " + empty.path() + "/NOSUCH.rdd, " + other.path() + "/NOSUCH.rdd, " +
                                  always[0] + ", " + always[1] + ")"))
      << error;
  EXPECT_TRUE(contains(error, "set ZELTIX_DRIVER_PATH to the directory that holds it")) << error;
  unsetenv("ZELTIX_DRIVER_PATH");

  // Names that are not plain identifiers never reach the file system.
  for (const char* bad : {"", "../ZELTIX", "a/b", "ZEL TIX"}) {
    EXPECT_EQ(zx::rt::loadDriver(bad, &error), nullptr) << bad;
    EXPECT_TRUE(contains(error, "not valid")) << error;
  }

  // A file that is not a module is reported with the loader's reason, and
  // the search does not go on to another copy.
  std::ofstream(other.file("BROKEN.rdd")) << "not a shared object\n";
  zx::rt::setDriverDirectory(other.path());
  EXPECT_EQ(zx::rt::loadDriver("BROKEN", &error), nullptr);
  EXPECT_TRUE(contains(error, other.path() + "/BROKEN.rdd: ")) << error;

  // A module without RDDINIT: the C library under a driver's name.
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &libc), 0);
  ASSERT_EQ(symlink(libc.dli_fname, other.file("NOENTRY.rdd").c_str()), 0);
  EXPECT_EQ(zx::rt::loadDriver("NOENTRY", &error), nullptr);
  EXPECT_TRUE(contains(error, other.path() + "/NOENTRY.rdd")) << error;
  EXPECT_TRUE(contains(error, "RDDINIT")) << error;

  // Without a directory set, ZELTIX_DRIVER_PATH is searched; a directory
  // set takes its place.
  zx::rt::setDriverDirectory("");
  setenv("ZELTIX_DRIVER_PATH", (empty.path() + ":" + other.path()).c_str(), 1);
  EXPECT_EQ(zx::rt::loadDriver("BROKEN", &error), nullptr);
  EXPECT_TRUE(contains(error, other.path() + "/BROKEN.rdd: ")) << error;
  zx::rt::setDriverDirectory(empty.path());
  EXPECT_EQ(zx::rt::loadDriver("BROKEN", &error), nullptr);
  EXPECT_FALSE(contains(error, other.path())) << error;
  unsetenv("ZELTIX_DRIVER_PATH");

#ifndef ZX_STATIC_DRIVER
  // Last, the directory of the runtime library: a module placed beside it
  // is found when no other directory has one.
  std::string beside = kBinaryDir + "/FRAMETEST.rdd";
  unlink(beside.c_str());
  ASSERT_EQ(symlink(kModule.c_str(), beside.c_str()), 0);
  RDDINIT_FN found = zx::rt::loadDriver("FRAMETEST", &error);
  unlink(beside.c_str());
  EXPECT_NE(found, nullptr) << error;
#endif
  zx::rt::setDriverDirectory("");
}

TEST(DriverModule, AWorkspaceTableRunsOnTheLoadedModule) {
  TempDir dir;
  std::string path = dir.file("people.dbf");
  zx::setDriverDirectory(kBinaryDir);
  zx::createTable(path, {{"NAME", 'C', 12, 0}, {"AGE", 'N', 3, 0}});
  {
    zx::OpenOptions options;
    options.driver = "ZELTIX";
    zx::Table t = zx::openTable(path, options);
    EXPECT_EQ(t.driver(), "ZELTIX");
    for (int i = 1; i <= 3; i++) {
      t.append();
      t.put("NAME", zx::Value(std::string("P") + std::to_string(i)));
      t.put("AGE", zx::Value(20 + i));
      t.commit();
    }
    t.top();
    EXPECT_EQ(t.recno(), 1u);
    t.skip(2);
    EXPECT_EQ(t.get("NAME").string(), "P3          ");
    EXPECT_EQ(t.reccount(), 3u);
    t.close();
  }
  zx::closeAll();
  zx::setDriverDirectory("");
}

}  // namespace
