// The user documents stay true to the program: every example they mark is
// run here and its output compared with the output they show.
//
// In README.md and docs/*.md (not docs/design/), a fenced block whose info
// string is a language followed by the word `run` is an example:
//
//   ```sh run          commands for a terminal, run by bash
//   ```zeltix run      commands for the zeltix shell, given to `zeltix -`
//                      on standard input (as typed at its prompt)
//   ```python run      a Python program, given to `python3 -`
//   ```cpp run         lines cut from the example program named last
//                      before the block (`examples/NAME.cpp`), which the
//                      tests build and run against its NAME.out
//
// After `run`, needs-FEATURE limits the example to builds that have the
// feature (kFeatures): needs-sqlite, the SQLite extension loadable by the
// sqlite3 shell, and needs-python, the Python package with the interpreter
// it is built for, neither of which a build under the sanitizers gives.
//
// The fenced block right after it (only blank lines between), with the info
// string `text` or none, is the output it shows, standard output and
// standard error together, CRLF line ends read as LF; with no such block the example must print
// nothing.  In the output, `…` stands for any text within its line (a
// path that depends on where the reader works, say).  An example must end
// with status 0 unless its output shows an error of the shell (a line
// starting with "zeltix: ").  For `cpp`, the output block is cut from
// NAME.out.
//
// The examples of one document run in order in one fresh folder, as one
// terminal session: files, the current directory and exported variables
// carry from one to the next.  It starts as a clone's root would, for the
// examples: it holds a copy of examples/*.csv and *.prg, and build/example,
// the Quick start's build folder, is a link to this build.  It is also $HOME, the shell and the
// driver of this build come first on $PATH, and $PYTHONPATH starts with
// this build's python/ folder.  A language is one row of kRunners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const std::string kSource = ZX_SOURCE_DIR;

std::string binaryDir() {
  const char* env = std::getenv("ZX_BINARY_DIR");
  return env && *env ? env : ZX_BINARY_DIR;
}

// How each language's example runs: the command that reads it on standard
// input, within the session's bash script ("" for bash itself).
struct Runner {
  const char* language;
  const char* command;
};
const Runner kRunners[] = {
    {"sh", ""},
    {"zeltix", "zeltix -"},
    {"python", "python3 -"},
};

struct Example {
  std::string language;
  std::string code;       // its lines, each with its '\n'
  std::string expected;   // the output block, "" when none
  size_t line = 0;        // where the block starts in the document
  std::string program;    // cpp: the example program named last before it
  std::vector<std::string> needs;  // the words after "run": needs-FEATURE
};

// What this build offers the examples that need something: an example
// marked needs-FEATURE runs only where FEATURE is on.
struct Feature {
  const char* name;
  bool on;
};
const Feature kFeatures[] = {
#ifdef ZX_DOCS_SQLITE
    {"needs-sqlite", true},  // the extension, loadable by the sqlite3 shell
#else
    {"needs-sqlite", false},
#endif
#ifdef ZX_DOCS_PYTHON_DIR
    {"needs-python", true},  // the Python package, with its interpreter first on PATH
#else
    {"needs-python", false},
#endif
};

// Whether the build has what the example needs; an unknown word is a
// mistake in the document.
bool runnable(const Example& e, const std::string& where) {
  bool all = true;
  for (const std::string& word : e.needs) {
    const Feature* found = nullptr;
    for (const Feature& f : kFeatures)
      if (word == f.name) found = &f;
    EXPECT_NE(found, nullptr) << where << ": unknown mark " << word << " after run";
    all = all && found != nullptr && found->on;
  }
  return all;
}

bool fence(const std::string& line, std::string* info) {
  if (line.compare(0, 3, "```") != 0) return false;
  *info = line.substr(3);
  return true;
}

std::vector<Example> examplesOf(const std::string& doc) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < doc.size();) {
    size_t end = doc.find('\n', start);
    if (end == std::string::npos) end = doc.size();
    lines.push_back(doc.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Example> examples;
  std::regex named("`(examples/[A-Za-z0-9_/]+\\.cpp)`");
  std::string program;
  // the block starting at line i (a fence): its text, and the line after its end
  auto body = [&](size_t i, std::string* text) {
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "```"; ++j) *text += lines[j] + "\n";
    return j + 1;
  };
  for (size_t i = 0; i < lines.size();) {
    std::string info;
    if (!fence(lines[i], &info)) {
      for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), named), none; it != none; ++it)
        program = (*it)[1];
      ++i;
      continue;
    }
    std::string code;
    size_t next = body(i, &code);
    std::vector<std::string> words;
    for (size_t from = 0; from < info.size();) {
      size_t to = info.find(' ', from);
      if (to == std::string::npos) to = info.size();
      if (to > from) words.push_back(info.substr(from, to - from));
      from = to + 1;
    }
    if (words.size() < 2 || words[1] != "run") {
      i = next;
      continue;
    }
    Example e{words[0], code, "", i + 1, program, {words.begin() + 2, words.end()}};
    size_t k = next;
    while (k < lines.size() && lines[k].empty()) ++k;
    std::string outInfo;
    if (k < lines.size() && fence(lines[k], &outInfo) && (outInfo.empty() || outInfo == "text"))
      next = body(k, &e.expected);
    examples.push_back(e);
    i = next;
  }
  return examples;
}

// Whether the output matches what the document shows, line for line, with
// `…` matching any text within a line.
bool matches(const std::string& shown, const std::string& output) {
  if (shown.find("…") == std::string::npos) return shown == output;
  std::string pattern;
  size_t from = 0;
  for (size_t at; (at = shown.find("…", from)) != std::string::npos; from = at + 3)
    pattern += std::regex_replace(shown.substr(from, at - from), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
               "[^\n]*";
  pattern += std::regex_replace(shown.substr(from), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  return std::regex_match(output, std::regex(pattern));
}

// README.md and docs/*.md that mark examples.
std::vector<std::string> userDocuments() {
  std::vector<std::string> docs = {"README.md"};
  for (const auto& e : fs::directory_iterator(kSource + "/docs"))
    if (e.is_regular_file() && e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
  std::sort(docs.begin() + 1, docs.end());
  std::erase_if(docs, [](const std::string& d) { return examplesOf(zx::test::readBytes(kSource + "/" + d)).empty(); });
  return docs;
}

class Document : public ::testing::TestWithParam<std::string> {};

TEST_P(Document, EveryExampleRunsAsShown) {
  const std::string name = GetParam();
  const std::string doc = zx::test::readBytes(kSource + "/" + name);
  std::vector<Example> examples = examplesOf(doc);

  zx::test::TempDir dir;
  const std::string outputs = dir.file(".outputs");
  fs::create_directory(outputs);
  fs::create_directory(dir.file("session"));
  // the session starts where a reader of the guides stands: in a clone's
  // root, which holds the example files, and build/example, the folder of
  // the Quick start's build (here a link to this build)
  fs::create_directory(dir.file("session/examples"));
  for (const auto& f : fs::directory_iterator(kSource + "/examples"))
    if (f.path().extension() == ".csv" || f.path().extension() == ".prg")
      fs::copy_file(f.path(), dir.file("session/examples/" + f.path().filename().string()));
  fs::create_directory(dir.file("session/build"));
  fs::create_directory_symlink(binaryDir(), dir.file("session/build/example"));
  std::string script = "cd '" + dir.file("session") + "' || exit 1\n";
  std::vector<size_t> ran;  // examples run by the script, by index
  for (size_t n = 0; n < examples.size(); ++n) {
    const Example& e = examples[n];
    const std::string where = name + ":" + std::to_string(e.line);
    if (e.language == "cpp") {
      ASSERT_FALSE(e.program.empty()) << where << ": the block follows no `examples/....cpp`";
      std::string source = zx::test::readBytes(kSource + "/" + e.program);
      EXPECT_NE(source.find(e.code), std::string::npos) << where << ": the block is not in " << e.program;
      std::string out = zx::test::readBytes(kSource + "/" + e.program.substr(0, e.program.size() - 4) + ".out");
      EXPECT_NE(out.find(e.expected), std::string::npos)
          << where << ": the output shown is not in the .out file of " << e.program;
      continue;
    }
    if (!runnable(e, where)) continue;
    const Runner* runner = nullptr;
    for (const Runner& r : kRunners)
      if (e.language == r.language) runner = &r;
    ASSERT_NE(runner, nullptr) << where << ": no runner for the language " << e.language;
    const std::string out = outputs + "/" + std::to_string(n);
    if (*runner->command) {
      script += std::string(runner->command) + " >'" + out + "' 2>&1 <<'ZX_DOC_EXAMPLE_ENDS'\n" + e.code +
                "ZX_DOC_EXAMPLE_ENDS\n";
    } else {
      script += "{\n" + e.code + "} >'" + out + "' 2>&1 </dev/null\n";
    }
    script += "echo $? >'" + out + ".status'\n";
    ran.push_back(n);
  }
  if (ran.empty()) return;
  zx::test::writeBytes(dir.file(".session.sh"), script);
  const std::string bin = binaryDir();
  setenv("HOME", dir.file("session").c_str(), 1);
  std::string path = bin + ":";
#ifdef ZX_DOCS_PYTHON_DIR
  path += std::string(ZX_DOCS_PYTHON_DIR) + ":";
#endif
  setenv("PATH", (path + std::getenv("PATH")).c_str(), 1);
  const char* pythonPath = std::getenv("PYTHONPATH");
  setenv("PYTHONPATH", (bin + "/python" + (pythonPath && *pythonPath ? std::string(":") + pythonPath : "")).c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("TZ", "UTC", 1);
  int status = std::system(("bash '" + dir.file(".session.sh") + "'").c_str());
  EXPECT_NE(status, -1);
  for (size_t n : ran) {
    const Example& e = examples[n];
    const std::string where = name + ":" + std::to_string(e.line);
    const std::string out = outputs + "/" + std::to_string(n);
    ASSERT_TRUE(zx::test::fileExists(out + ".status")) << where << ": the session ended before this example";
    // line ends as a terminal shows them: a CSV file's CRLF as LF
    const std::string output = std::regex_replace(zx::test::readBytes(out), std::regex("\r\n"), "\n");
    EXPECT_TRUE(matches(e.expected, output)) << where << ": the " << e.language << " example\n"
                                             << e.code << "prints\n" << output << "but the document shows\n"
                                             << e.expected;
    const bool showsError = ("\n" + e.expected).find("\nzeltix: ") != std::string::npos;
    if (!showsError) {
      EXPECT_EQ(zx::test::readBytes(out + ".status"), "0\n") << where << ": the example failed\n" << output;
    }
  }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string s = info.param;
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(UserDocs, Document, ::testing::ValuesIn(userDocuments()), testName);

// The guides that must carry examples do, so that losing the marks cannot
// pass for a document that is right.
TEST(UserDocs, TheReadmeAndTheShellGuideCarryExamples) {
  const struct {
    const char* name;
    size_t least;
  } docs[] = {{"README.md", 2}, {"docs/tour.md", 8}};
  for (const auto& d : docs) {
    std::vector<Example> examples = examplesOf(zx::test::readBytes(kSource + "/" + d.name));
    EXPECT_GE(examples.size(), d.least) << d.name;
  }
}

// The README's Quick start is two commands, the first building and running
// the example, the second the tests, and CI runs that second command.
TEST(UserDocs, TheQuickStartIsTwoCommandsAndCiRunsTheSecond) {
  const std::string readme = zx::test::readBytes(kSource + "/README.md");
  size_t section = readme.find("\n## Quick start\n");
  ASSERT_NE(section, std::string::npos) << "README.md has no Quick start";
  size_t open = readme.find("```sh\n", section);
  ASSERT_NE(open, std::string::npos);
  open += 6;
  EXPECT_EQ(readme.substr(open, readme.find("```", open) - open), "./quickstart example\n./quickstart test\n");
  EXPECT_NE(zx::test::readBytes(kSource + "/.ci/run").find("\n./quickstart test\n"), std::string::npos)
      << ".ci/run does not run the README's test command";
}

// The reading of a document: which blocks are examples and which output
// goes with each.
TEST(UserDocs, ExamplesAndTheirOutputAreFound) {
  std::vector<Example> e = examplesOf(
      "```sh\nnot run\n```\n"
      "```sh run\necho a\n```\n\n```text\na\n```\n"
      "`examples/x.cpp` then\n"
      "```cpp run\nint a;\n```\nprose\n```\nnot its output\n```\n"
      "```zeltix run\n? 1\n```\n```\n1\n```\n"
      "```sh run needs-sqlite\nsqlite3\n```\n");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[3].needs, std::vector<std::string>{"needs-sqlite"});
  EXPECT_TRUE(e[0].needs.empty());
  EXPECT_EQ(e[0].language, "sh");
  EXPECT_EQ(e[0].code, "echo a\n");
  EXPECT_EQ(e[0].expected, "a\n");
  EXPECT_EQ(e[0].line, 4u);
  EXPECT_EQ(e[1].program, "examples/x.cpp");
  EXPECT_EQ(e[1].expected, "");
  EXPECT_EQ(e[2].expected, "1\n");
  EXPECT_TRUE(matches("…/t.dbf: 1 order\nok\n", "/tmp/a b/t.dbf: 1 order\nok\n"));
  EXPECT_FALSE(matches("…/t.dbf: 1 order\n", "/tmp/t.dbf: 2 orders\n"));
  EXPECT_FALSE(matches("a…\n", "ab\nc\n")) << "… stays within its line";
  EXPECT_TRUE(matches("(1+2)*3 …\n", "(1+2)*3 = 9\n"));
}

}  // namespace
