// The API guide stays true to the examples the tests build and run: every
// C++ block of docs/api.md is cut, line for line, from the example program
// the guide names last before it, and every example program of the guide
// is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

const std::string kSource = ZX_SOURCE_DIR;

struct Block {
  std::string file;  // the example named last before it, "" when none
  std::string code;  // its lines, each with its '\n'
  size_t line;       // where it starts in the guide
};

std::vector<Block> cppBlocks(const std::string& guide, std::set<std::string>* named) {
  std::vector<Block> blocks;
  std::regex example("`(examples/[A-Za-z0-9_/]+\\.cpp)`");
  std::string file;
  size_t lineNo = 0, start = 0;
  bool inside = false;
  Block current;
  for (size_t end; start < guide.size(); start = end + 1) {
    end = guide.find('\n', start);
    if (end == std::string::npos) end = guide.size();
    std::string line = guide.substr(start, end - start);
    ++lineNo;
    if (inside) {
      if (line == "```") {
        blocks.push_back(current);
        inside = false;
      } else {
        current.code += line + "\n";
      }
      continue;
    }
    if (line == "```cpp") {
      current = Block{file, "", lineNo};
      inside = true;
      continue;
    }
    for (std::sregex_iterator it(line.begin(), line.end(), example), none; it != none; ++it) {
      file = (*it)[1];
      named->insert(file);
    }
  }
  return blocks;
}

TEST(ApiGuide, EveryBlockIsCutFromTheExampleItNames) {
  std::string guide = zx::test::readBytes(kSource + "/docs/api.md");
  ASSERT_FALSE(guide.empty()) << "docs/api.md is missing";
  std::set<std::string> named;
  std::vector<Block> blocks = cppBlocks(guide, &named);
  EXPECT_GE(blocks.size(), 10u);
  for (const Block& b : blocks) {
    ASSERT_FALSE(b.file.empty()) << "docs/api.md:" << b.line << ": the block follows no `examples/....cpp`";
    std::string source = zx::test::readBytes(kSource + "/" + b.file);
    ASSERT_FALSE(source.empty()) << "docs/api.md:" << b.line << ": " << b.file << " is missing";
    EXPECT_NE(source.find(b.code), std::string::npos)
        << "docs/api.md:" << b.line << ": the block is not in " << b.file << " as it stands:\n" << b.code;
  }
  for (const auto& entry : std::filesystem::directory_iterator(kSource + "/examples/api")) {
    if (entry.path().extension() != ".cpp") continue;
    EXPECT_TRUE(named.count("examples/api/" + entry.path().filename().string()))
        << "docs/api.md does not name " << entry.path().filename();
  }
}

}  // namespace
