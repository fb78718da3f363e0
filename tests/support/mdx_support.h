// Helpers for tests of the MDX engine:
//   TestHost   the runtime's services with assertion reports captured,
//              installed while it lives;
//   FixtureTag one tag of a fixture file;
//   writeMdx   a new .MDX file with the given tags, byte for byte as a new
//              file and new tags are written: header, tag table with its
//              directory tree, a header page and an empty root leaf per tag;
//   Bag        such a file opened through the host services as an MdxFile
//              with one TagInfo per tag; closing writes it back.
#ifndef ZX_TESTS_SUPPORT_MDX_SUPPORT_H
#define ZX_TESTS_SUPPORT_MDX_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "mdx/mdx.h"

namespace mdxt {

struct AssertionReport {
  std::string expression;  // as the engine passed it
  std::string message;
  std::string file;
  int32_t line;
};

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  HostServices services;                 // what the engine sees
  std::vector<AssertionReport> asserts;  // in order
};

struct FixtureTag {
  std::string name;             // tag name
  char keyType = 'C';           // 'C', 'N' or 'D'
  uint32_t keyLength = 10;      // 'C' only; N is 12 and D 8
  bool descending = false;
  bool unique = false;
  uint32_t keysPerPage = 0;     // 0: as a new tag gets it; else a smaller capacity
  uint32_t decimals = 0;        // for numeric keys
  std::string expression = "KEY";
};

// Blocks of tag k (0-based) in a fixture file: header page and root page.
inline uint32_t fixtureHeaderBlock(size_t k) { return 4 + 4 * static_cast<uint32_t>(k); }
inline uint32_t fixtureRootBlock(size_t k) { return 6 + 4 * static_cast<uint32_t>(k); }

std::vector<uint8_t> mdxImage(const std::string& tableName, const std::vector<FixtureTag>& tags);
void writeMdx(const std::filesystem::path& path, const std::string& tableName,
              const std::vector<FixtureTag>& tags);
std::vector<uint8_t> readFile(const std::filesystem::path& path);

class Bag {
 public:
  // Opens path; throws std::runtime_error when it cannot be opened or read.
  explicit Bag(const std::filesystem::path& path);
  ~Bag();
  Bag(const Bag&) = delete;
  Bag& operator=(const Bag&) = delete;

  MdxFile* mdx() { return &mdx_; }
  TagInfo* tag(uint32_t slot) { return mdx_.TagInfo[slot]; }
  void use(uint32_t slot) { mdx_.ActiveTag = slot; }
  // Writes back the tag headers and the header, flushes and closes.
  void close();
  // Faults the checker finds in a tag (empty: sound); keys in *keys.
  std::vector<std::string> check(uint32_t slot, uint32_t* keys = nullptr);

 private:
  MdxFile mdx_{};
  bool open_ = false;
};

}  // namespace mdxt

#endif
