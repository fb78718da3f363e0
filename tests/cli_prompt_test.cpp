/*
** Tests of the shell's sessions: the interactive prompt, standard input
** read as it comes, HELP, the history file and Ctrl-C.
**
** Layout:
**   1. HELP's entries and the history file, compiled in from cli/
**   2. a child shell on pipes or on a pseudo-terminal, and a big table
**   3. arguments, --version, HELP against the command table
**   4. standard input run as it is read; Ctrl-C in a program
**   5. the prompt on a pseudo-terminal: editing, continuation, errors,
**      Ctrl-C, history recall
**   6. progress of long work on the terminal
*/
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The units without table access are tested directly.
#include "cli/helptext.cpp"
#include "cli/history.cpp"
#include "tests/support/cli_run.h"

namespace {

using zx::test::ShellRun;
using zx::test::TempDir;

/* 1. HELP's entries and the history file. */

const char kHelpFixture[] =
    "# Doc\n"
    "## Tables\n"
    "| Command | Does |\n"
    "|---|---|\n"
    "| `SELECT n\\|alias` | makes `n` current; a\n"
    "| `SET ORDER TO [TAG] name`, `SET ORDER TO n` | picks an order. |\n"
    "| `SET OTHER ON` | other. |\n"
    "| `DELETE [ALL]` | marks. |\n"
    "| `DELETE TAG name` | removes a tag. |\n"
    "\n"
    "| Form | Meaning |\n"
    "|---|---|\n"
    "| `NOTME` | not a command table |\n"
    "## Locks\n"
    "| Function or command | Does |\n"
    "|---|---|\n"
    "| `RLOCK()`, `RLOCK(n)` | locks. |\n"
    "| `UNLOCK n` | releases. |\n"
    "## Functions\n"
    "| Function | Value |\n"
    "|---|---|\n"
    "| `PADL(v, n [, c])` `PADR` | padded. |\n"
    "| `DELETED()` | deleted. |\n";

std::vector<std::string> formsOf(const std::vector<const zx::cli::HelpEntry*>& found) {
  std::vector<std::string> out;
  for (const zx::cli::HelpEntry* e : found) out.push_back(e->forms);
  return out;
}

TEST(CliHelp, EntriesComeFromTheDocumentsCommandAndFunctionTables) {
  std::vector<zx::cli::HelpEntry> entries = zx::cli::parseHelp(kHelpFixture, "doc.md");
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].forms, "SELECT n|alias");
  EXPECT_EQ(entries[0].text, "makes n current; a");
  EXPECT_EQ(entries[0].section, "Tables");
  EXPECT_EQ(entries[1].names, (std::vector<std::vector<std::string>>{{"SET", "ORDER", "TO"}, {"SET", "ORDER", "TO"}}));
  EXPECT_TRUE(entries[5].function);   // RLOCK()
  EXPECT_FALSE(entries[6].function);  // UNLOCK n
  EXPECT_TRUE(entries[7].function);
  EXPECT_EQ(entries[7].names, (std::vector<std::vector<std::string>>{{"PADL"}, {"PADR"}}));
  EXPECT_EQ(zx::cli::helpText(entries[3]), "DELETE [ALL]\n  marks.\n  (doc.md, Tables)\n");
}

TEST(CliHelp, NamesAreFoundWholeBeforeShortened) {
  std::vector<zx::cli::HelpEntry> entries = zx::cli::parseHelp(kHelpFixture, "doc.md");
  struct Case {
    const char* asked;
    std::vector<std::string> forms;  // what is shown
  } cases[] = {
      {"delete", {"DELETE [ALL]", "DELETE TAG name"}},  // not DELETED()
      {"dele", {"DELETE [ALL]", "DELETE TAG name", "DELETED()"}},
      {"DELETED()", {"DELETED()"}},
      {"set", {"SET ORDER TO [TAG] name, SET ORDER TO n", "SET OTHER ON"}},
      {"set orde", {"SET ORDER TO [TAG] name, SET ORDER TO n"}},
      {"padr", {"PADL(v, n [, c]) PADR"}},
      {"rlock()", {"RLOCK(), RLOCK(n)"}},
      {"sel", {}},  // three letters shorten nothing
      {"notme", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(formsOf(zx::cli::findHelp(entries, c.asked)), c.forms) << c.asked;
}

TEST(CliHelp, TheShellDocumentHasAHelpEntryForEveryTableRow) {
  // A row HELP would not read (its forms not in backticks) would leave a
  // command out of HELP.
  std::string doc = zx::test::readBytes(std::string(ZX_SOURCE_DIR) + "/docs/shell.md");
  ASSERT_FALSE(doc.empty());
  size_t rows = 0;
  std::istringstream in(doc);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("| `", 0) == 0) ++rows;
  EXPECT_EQ(zx::cli::parseHelp(doc, "docs/shell.md").size(), rows);
}

class CliHistory : public ::testing::Test {
 protected:
  std::ostringstream warnings;
  TempDir dir;
};

TEST_F(CliHistory, ThePathComesFromTheEnvironment) {
  const char* savedHome = std::getenv("HOME");
  const char* savedHistory = std::getenv("ZELTIX_HISTORY");
  std::string home = savedHome ? savedHome : "", history = savedHistory ? savedHistory : "";
  setenv("HOME", "/home/ann", 1);
  unsetenv("ZELTIX_HISTORY");
  EXPECT_EQ(zx::cli::historyPath(), std::optional<std::string>("/home/ann/.zeltix_history"));
  setenv("ZELTIX_HISTORY", "/tmp/h", 1);
  EXPECT_EQ(zx::cli::historyPath(), std::optional<std::string>("/tmp/h"));
  setenv("ZELTIX_HISTORY", "", 1);
  EXPECT_EQ(zx::cli::historyPath(), std::nullopt);
  savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  savedHistory ? setenv("ZELTIX_HISTORY", history.c_str(), 1) : unsetenv("ZELTIX_HISTORY");
}

TEST_F(CliHistory, EntriesAreAppendedAsTheyComeAndKeptForTheNextSession) {
  std::string path = dir.file("hist");
  {
    zx::cli::History h(path, warnings);
    EXPECT_TRUE(h.entries().empty());
    EXPECT_TRUE(h.add("USE t"));
    EXPECT_FALSE(h.add("USE t"));  // the same again
    EXPECT_FALSE(h.add("  "));
    EXPECT_EQ(dir.read("hist"), "USE t\n");  // written at once, not at the end
    EXPECT_TRUE(h.add("? 1"));
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  zx::cli::History again(path, warnings);
  EXPECT_EQ(again.entries(), (std::vector<std::string>{"USE t", "? 1"}));
  EXPECT_EQ(warnings.str(), "");
}

TEST_F(CliHistory, ALongFileIsCutToItsNewestEntries) {
  const size_t keep = zx::cli::History::kKeep;
  std::string text;
  for (size_t i = 0; i < 2 * keep + 1; ++i) text += "? " + std::to_string(i) + "\n";
  dir.write("hist", text);
  zx::cli::History h(dir.file("hist"), warnings);
  ASSERT_EQ(h.entries().size(), keep);
  EXPECT_EQ(h.entries().front(), "? " + std::to_string(keep + 1));
  EXPECT_EQ(h.entries().back(), "? " + std::to_string(2 * keep));
  zx::cli::History again(dir.file("hist"), warnings);
  EXPECT_EQ(again.entries(), h.entries());
  EXPECT_FALSE(dir.exists("hist.part"));
}

TEST_F(CliHistory, AFileThatCannotBeWrittenIsToldOnceAndTheSessionGoesOn) {
  zx::cli::History h(dir.file("no/such/dir/hist"), warnings);
  EXPECT_TRUE(h.add("? 1"));
  EXPECT_TRUE(h.add("? 2"));
  EXPECT_EQ(h.entries().size(), 2u);
  EXPECT_EQ(warnings.str(), "zeltix: history file " + dir.file("no/such/dir/hist") +
                                ": cannot write: No such file or directory (set ZELTIX_HISTORY to another file, "
                                "or to nothing to keep no history)\n");
}

/* 2. A child shell, and a big table. */

// The shell running in dir, its standard input and output on pipes or on
// a pseudo-terminal, read as the test goes.
class Child {
 public:
  Child(const std::string& dir, const std::vector<std::string>& args, bool terminal,
        const std::map<std::string, std::string>& env = {}) {
    std::string program = zx::test::shellProgram();
    if (program.empty()) return;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (terminal) {
      struct winsize ws = {};
      ws.ws_row = 24;
      ws.ws_col = 200;
      pid_ = forkpty(&terminal_, nullptr, nullptr, &ws);
    } else {
      if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
      pid_ = fork();
    }
    if (pid_ < 0) return;
    if (pid_ == 0) {
      if (!terminal) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      }
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("TERM", "xterm", 1);
      setenv("ZELTIX_HISTORY", "", 1);  // none, unless the test names one
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> copy = args;
      std::vector<char*> argv{program.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (terminal) {
      input_ = output_ = terminal_;
    } else {
      close(in[0]);
      close(out[1]);
      close(err[1]);
      input_ = in[1];
      output_ = out[0];
      errors_ = err[0];
    }
  }

  ~Child() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, errors_})
      if (fd >= 0 && fd != terminal_) close(fd);
    if (terminal_ >= 0) close(terminal_);
  }

  bool started() const { return pid_ > 0; }

  void type(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(input_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Reads on until what came out since the last match holds text (line
  // ends as "\n": a terminal's "\r\n" counts as one); false after timeout.
  bool expect(const std::string& text, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t at = seen_.find(text, from_);
      if (at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !readSome(left)) return false;
    }
  }

  // Everything read from standard output (on a terminal: with what it echoed).
  const std::string& seen() const { return seen_; }
  std::string unread() const { return seen_.substr(from_); }

  void closeInput() {
    if (input_ != terminal_) close(input_);
    input_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }

  // Waits until the shell writes more than it had written when called
  // (Linux's count of bytes passed to write()), which a command that
  // changes records does once the page cache gives back its first pages;
  // false after timeoutMs.
  bool waitForWrites(int timeoutMs = 20000) {
    long long before = written();
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (written() > before) return true;
      usleep(10 * 1000);
    }
    return false;
  }

  // Waits for the end; the exit status, -1 when it did not exit.  Reads
  // the rest of the output (and of standard error, when on a pipe).
  int wait() {
    while (readSome(20000)) {
    }
    if (errors_ >= 0) {
      char buf[4096];
      for (ssize_t n; (n = read(errors_, buf, sizeof buf)) > 0;) errorText_.append(buf, static_cast<size_t>(n));
    }
    int ws = 0;
    if (waitpid(pid_, &ws, 0) != pid_) return -1;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return status_;
  }
  const std::string& errors() const { return errorText_; }

 private:
  // Reads what is there within timeoutMs; false at the end or the timeout.
  long long written() const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    for (std::string key; io >> key;) {
      long long n = 0;
      io >> n;
      if (key == "wchar:") return n;
    }
    return -1;
  }

  bool readSome(int timeoutMs) {
    struct pollfd p = {output_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = read(output_, buf, sizeof buf);
    if (n <= 0) return false;  // a terminal whose other side closed says EIO
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\r') seen_ += buf[i];
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -2;      // exit status once waited for; -2 = still running
  int terminal_ = -1;    // the pseudo-terminal's controlling side
  int input_ = -1;       // where the test types
  int output_ = -1;      // where the shell's output comes from
  int errors_ = -1;      // its standard error, on a pipe
  std::string seen_;     // all output so far, without '\r'
  size_t from_ = 0;      // where the next expect() starts looking
  std::string errorText_;
};

// A table of n records with one field N N(8), all 0, written byte by byte
// (building it through the shell would take longer than the tests).
void writeBigTable(const TempDir& dir, const std::string& name, uint32_t n) {
  const uint16_t headerLength = 32 + 32 + 1, recordLength = 1 + 8;
  std::string bytes(headerLength, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;  // 2024-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  bytes[8] = static_cast<char>(headerLength & 0xFF);
  bytes[9] = static_cast<char>(headerLength >> 8);
  bytes[10] = static_cast<char>(recordLength);
  bytes[32] = 'N';
  bytes[43] = 'N';
  bytes[48] = 8;
  bytes[64] = 0x0D;
  bytes.reserve(headerLength + size_t{n} * recordLength + 1);
  for (uint32_t i = 0; i < n; ++i) bytes += "        0";
  bytes += '\x1A';
  dir.write(name, bytes);
}

// The N field of each record of a table written by writeBigTable, counted by value.
std::map<std::string, uint32_t> bigTableValues(const TempDir& dir, const std::string& name) {
  std::string bytes = dir.read(name);
  std::map<std::string, uint32_t> counts;
  for (size_t at = 65; at + 9 <= bytes.size(); at += 9) ++counts[bytes.substr(at, 9)];
  return counts;
}

// The number in "interrupted after N records"; -1 when the text has none.
long interruptedAfter(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("interrupted after ([0-9]+) record"))) return -1;
  return std::stol(m[1]);
}

class CliSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zx::test::shellProgram().empty()) GTEST_SKIP() << "the zeltix program is not built";
  }
  bool lineEditing() const {
    return zx::test::runShell(dir.path(), {"--version"}).out.find("(line editing: ") != std::string::npos;
  }
  TempDir dir;
};

/* 3. Arguments, --version, HELP. */

TEST_F(CliSession, VersionArgumentsAndStandardInputWithoutArguments) {
  ShellRun r = zx::test::runShell(dir.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("zeltix [^ ]+.* \\((line editing: [a-z]+|no line editing)\\)\n")))
      << r.out;
  EXPECT_NE(zx::test::runShell(dir.path(), {"--help"}).out.find("docs/shell.md"), std::string::npos);
  // no argument and no terminal: the program is standard input
  r = zx::test::runShell(dir.path(), {}, "? 'in'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in\n");
  // a program and "-" take arguments for the program
  dir.write("p.prg", "? 'ran'\n");
  r = zx::test::runShell(dir.path(), {"p.prg", "one", "two words"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ran\n");
  r = zx::test::runShell(dir.path(), {"-", "x"}, "? 2\n");
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(zx::test::runShell(dir.path(), {"--version", "x"}).status, 1);
}

TEST_F(CliSession, HelpKnowsEveryCommandOfTheShell) {
  // --help lists the command table; each command must have its HELP text
  ShellRun usage = zx::test::runShell(dir.path(), {"--help"});
  std::string commands = usage.out.substr(usage.out.find("Commands:\n") + 10);
  std::istringstream in(commands);
  std::string program;
  size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    for (std::string w; words >> w && (w == "?" || w == "??" || std::regex_match(w, std::regex("[A-Z]+")));) name += " " + w;
    ASSERT_FALSE(name.empty()) << line;
    program += "HELP" + name + "\n";
    ++count;
  }
  EXPECT_GT(count, 30u);
  ShellRun r = zx::test::runShell(dir.path(), {"-"}, program);
  EXPECT_EQ(r.status, 0) << r.err;
  // the text is the document's
  r = zx::test::runShell(dir.path(), {"-c", "HELP repl"});
  EXPECT_NE(r.out.find("REPLACE field WITH expr"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stores values in fields"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(docs/shell.md, Records)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("REPLICATE(s, n)"), std::string::npos) << r.out;
  r = zx::test::runShell(dir.path(), {"-c", "HELP"});
  EXPECT_NE(r.out.find("  INDEX ON expr TAG name"), std::string::npos);
  EXPECT_NE(r.out.find("SUBSTR()"), std::string::npos);
  r = zx::test::runShell(dir.path(), {"-c", "HELP FROB"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zeltix: HELP: no command or function is named FROB (HELP alone lists them)\n");
}

/* 4. Standard input as it comes; Ctrl-C in a program. */

TEST_F(CliSession, StandardInputRunsEachCommandAsItArrives) {
  Child shell(dir.path(), {"-"}, false);
  ASSERT_TRUE(shell.started());
  shell.type("? 'first'\n");
  EXPECT_TRUE(shell.expect("first\n")) << shell.seen();  // before the input ends
  shell.type("? (1 +\n");
  shell.type("2)\n? 'x\n? 'not run'\n");
  shell.closeInput();
  EXPECT_EQ(shell.wait(), 1);
  EXPECT_EQ(shell.seen(), "first\n3\n");
  EXPECT_EQ(shell.errors(), "zeltix: (standard input) line 4: string started with ' is not closed on its line\n");
}

TEST_F(CliSession, CtrlCStopsAProgramBetweenRecords) {
  writeBigTable(dir, "big.dbf", 200000);
  Child shell(dir.path(), {"-"}, false);
  ASSERT_TRUE(shell.started());
  shell.type("USE big VIA DBF\n? 'go'\nREPLACE ALL N WITH 7\n? 'not reached'\n");
  ASSERT_TRUE(shell.expect("go\n"));
  ASSERT_TRUE(shell.waitForWrites());  // records are being changed
  shell.signal(SIGINT);
  EXPECT_EQ(shell.wait(), 1);
  EXPECT_EQ(shell.unread(), "");
  long done = interruptedAfter(shell.errors());
  ASSERT_GT(done, 0) << shell.errors();
  EXPECT_EQ(shell.errors().rfind("zeltix: (standard input) line 3: REPLACE: interrupted after ", 0), 0u)
      << shell.errors();
  // every record is whole: changed or as it was, as many changed as said
  std::map<std::string, uint32_t> values = bigTableValues(dir, "big.dbf");
  EXPECT_EQ(values["        7"], static_cast<uint32_t>(done));
  EXPECT_EQ(values["        0"], 200000u - static_cast<uint32_t>(done));
}

// A loop that never ends is stopped by Ctrl-C between two rounds.
TEST_F(CliSession, CtrlCStopsARunawayLoop) {
  Child shell(dir.path(), {"-"}, false);
  ASSERT_TRUE(shell.started());
  shell.type("n = 0\nDO WHILE .T.\n  n = n + 1\n  IF n = 1\n    ? 'looping'\n  ENDIF\nENDDO\n? 'not reached'\n");
  ASSERT_TRUE(shell.expect("looping"));  // the line stays open while the loop runs
  shell.signal(SIGINT);
  EXPECT_EQ(shell.wait(), 1);
  EXPECT_TRUE(std::regex_match(shell.errors(),
                               std::regex("zeltix: \\(standard input\\) line [2-6]: (DO WHILE: interrupted after [0-9]+ "
                                          "rounds?|interrupted; this command and those after it were not run)\n")))
      << shell.errors();
}

// COPY TO a table that replaces another: Ctrl-C puts the old one back and
// leaves no part of the new one.
TEST_F(CliSession, CtrlCStopsACopyAndKeepsTheFileItWouldReplace) {
  writeBigTable(dir, "big.dbf", 200000);
  dir.write("old.dbf", "the old table");
  Child shell(dir.path(), {"-"}, false);
  ASSERT_TRUE(shell.started());
  shell.type("USE big VIA DBF\nSET SAFETY OFF\n? 'go'\nCOPY TO old.dbf\n");
  ASSERT_TRUE(shell.expect("go\n"));
  ASSERT_TRUE(shell.waitForWrites());  // the new table is being written
  shell.signal(SIGINT);
  EXPECT_EQ(shell.wait(), 1);
  // (the new table may have been created with no record in it yet)
  EXPECT_TRUE(std::regex_match(shell.errors(), std::regex("zeltix: \\(standard input\\) line 4: COPY TO: interrupted "
                                                          "after [0-9]+ records; old.dbf was not written\n")))
      << shell.errors();
  EXPECT_EQ(dir.read("old.dbf"), "the old table");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"big.dbf", "old.dbf"}));
}

/* 5. The prompt. */

TEST_F(CliSession, ThePromptRunsCommandsAndGoesOnAfterErrors) {
  Child shell(dir.path(), {}, true);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.expect("\n. ")) << shell.seen();
  shell.type("? 1+1\r");
  EXPECT_TRUE(shell.expect("\n2\n. ")) << shell.seen();
  // unfinished: the continuation prompt until the string, then the
  // parenthesis, is closed
  shell.type("? 'ab\r");
  EXPECT_TRUE(shell.expect("\n.. ")) << shell.seen();
  shell.type("cd', (1 +\r");
  EXPECT_TRUE(shell.expect("\n.. ")) << shell.seen();
  shell.type("2)\r");
  EXPECT_TRUE(shell.expect("\nab\ncd 3\n. ")) << shell.seen();
  // an error is shown and the session goes on
  shell.type("USE nosuch\r");
  EXPECT_TRUE(shell.expect("USE: nosuch.dbf does not exist\n. ")) << shell.seen();
  shell.type("FROB\r");
  EXPECT_TRUE(shell.expect("unknown command FROB (HELP lists the commands)\n. ")) << shell.seen();
  // Ctrl-C gives up the line being typed
  shell.type("? 'given up");
  EXPECT_TRUE(shell.expect("given up"));
  shell.type("\x03");
  EXPECT_TRUE(shell.expect("\n. ")) << shell.seen();
  shell.type("? 4\r");
  EXPECT_TRUE(shell.expect("\n4\n. ")) << shell.seen();
  EXPECT_EQ(shell.seen().find("given up'"), std::string::npos);
  // a block typed over several lines runs once its end is typed; its
  // variables stay for what is typed next
  shell.type("FOR i = 1 TO 3\r");
  EXPECT_TRUE(shell.expect("\n.. ")) << shell.seen();
  shell.type("?? i\r");
  EXPECT_TRUE(shell.expect("\n.. ")) << shell.seen();
  shell.type("NEXT\r");
  EXPECT_TRUE(shell.expect("\n123\n. ")) << shell.seen();
  shell.type("? i\r");
  EXPECT_TRUE(shell.expect("\n4\n. ")) << shell.seen();
  shell.type("QUIT\r");
  EXPECT_EQ(shell.wait(), 0);
}

TEST_F(CliSession, ThePromptTalksAndProgramsDoNot) {
  Child shell(dir.path(), {}, true);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.expect("\n. ")) << shell.seen();
  shell.type("CREATE t (N N(2)); USE t; APPEND BLANK; COUNT\r");
  EXPECT_TRUE(shell.expect("\n1 record counted\n. ")) << shell.seen();
  shell.type("? SET('TALK')\r");
  EXPECT_TRUE(shell.expect("\nON\n. ")) << shell.seen();
  shell.type("QUIT\r");
  EXPECT_EQ(shell.wait(), 0);
  zx::test::ShellRun r = zx::test::runShell(dir.path(), {"-c", "USE t; COUNT; ? SET('TALK')"});
  EXPECT_EQ(r.out, "OFF\n") << r.err;
}

TEST_F(CliSession, CtrlCAtThePromptStopsTheCommandBetweenRecords) {
  writeBigTable(dir, "big.dbf", 200000);
  Child shell(dir.path(), {}, true);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.expect("\n. "));
  shell.type("USE big VIA DBF\r");
  ASSERT_TRUE(shell.expect("\n. "));
  shell.type("REPLACE ALL N WITH 7\r");
  ASSERT_TRUE(shell.expect("REPLACE ALL N WITH 7\n"));
  ASSERT_TRUE(shell.waitForWrites());  // records are being changed
  shell.type("\x03");
  ASSERT_TRUE(shell.expect("the other records are as they were\n. ")) << shell.seen();
  long done = interruptedAfter(shell.seen());
  ASSERT_GT(done, 0) << shell.seen();
  EXPECT_LT(done, 200000);
  // the session goes on, and the table is whole
  shell.type("? RECCOUNT()\r");
  EXPECT_TRUE(shell.expect("\n200000\n. ")) << shell.unread();
  shell.type("\x04");  // Ctrl-D: the end
  EXPECT_EQ(shell.wait(), 0);
  std::map<std::string, uint32_t> values = bigTableValues(dir, "big.dbf");
  EXPECT_EQ(values["        7"], static_cast<uint32_t>(done));
  EXPECT_EQ(values["        0"], 200000u - static_cast<uint32_t>(done));
}

TEST_F(CliSession, HistoryIsWrittenAndRecalledInTheNextSession) {
  std::map<std::string, std::string> env = {{"ZELTIX_HISTORY", dir.file("hist")}, {"HOME", dir.path()}};
  {
    Child shell(dir.path(), {}, true, env);
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.expect("\n. "));
    shell.type("? 'one'\r");
    ASSERT_TRUE(shell.expect("\none\n. "));
    shell.type("? (1 +\r");
    ASSERT_TRUE(shell.expect("\n.. ")) << shell.seen();
    shell.type("2)\r");
    ASSERT_TRUE(shell.expect("\n3\n. ")) << shell.seen();
    shell.type("QUIT\r");
    EXPECT_EQ(shell.wait(), 0);
  }
  EXPECT_EQ(dir.read("hist"), "? 'one'\n? (1 + 2)\nQUIT\n");
  {
    // no history: nothing is written, not even in the home directory
    Child quiet(dir.path(), {}, true, {{"ZELTIX_HISTORY", ""}, {"HOME", dir.path()}});
    ASSERT_TRUE(quiet.expect("\n. "));
    quiet.type("? 5\rQUIT\r");
    EXPECT_EQ(quiet.wait(), 0);
    EXPECT_EQ(dir.read("hist"), "? 'one'\n? (1 + 2)\nQUIT\n");
    EXPECT_FALSE(dir.exists(".zeltix_history"));
  }
  if (!lineEditing()) GTEST_SKIP() << "built without line editing: nothing to recall";
  Child shell(dir.path(), {}, true, env);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.expect("\n. "));
  shell.type("\x1b[A\x1b[A\x1b[A\r");  // three back: ? 'one'
  EXPECT_TRUE(shell.expect("\none\n. ")) << shell.seen();
  shell.type("QUIT\r");
  EXPECT_EQ(shell.wait(), 0);
}

/* 6. Progress. */

TEST_F(CliSession, LongWorkShowsItsProgressOnATerminalAndNothingElsewhere) {
  writeBigTable(dir, "big.dbf", 20000);
  const std::string commands = "USE big VIA ZELTIX; INDEX ON N TAG N; REINDEX; PACK; ? 'done'";
  const std::map<std::string, std::string> atOnce = {{"ZELTIX_PROGRESS", "0"}};  // not after half a second
  {
    Child shell(dir.path(), {"-c", commands}, true, atOnce);
    ASSERT_TRUE(shell.started());
    EXPECT_EQ(shell.wait(), 0);
    const std::string& seen = shell.seen();
    EXPECT_NE(seen.find("INDEX ON TAG N ["), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 20000 records, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("REINDEX: rebuilding 1 tag over 20000 records (0 s)\x1b[K"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PACK: 20000 records, then rebuilding 1 tag (0 s)\x1b[K"), std::string::npos) << seen;
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(seen.substr(seen.size() - 8), "\x1b[Kdone\n") << "the line is cleared before the output";
  }
  {
    Child check(dir.path(), {"check", "big"}, true, atOnce);
    EXPECT_EQ(check.wait(), 0);
    EXPECT_NE(check.seen().find("check: 20000 records and 1 order of " + dir.file("big.dbf") + " (0 s)\x1b[K"),
              std::string::npos)
        << check.seen();
  }
  Child piped(dir.path(), {"-c", commands}, false, atOnce);
  EXPECT_EQ(piped.wait(), 0);
  EXPECT_EQ(piped.errors(), "");
  EXPECT_EQ(piped.seen(), "done\n");
}

}  // namespace
