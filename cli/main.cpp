/*
** The zeltix shell's entry: command-line arguments, how the commands are
** to be read (the prompt, standard input, a program file, -c), usage text.
** The commands themselves live in commands.cpp, the ways of running them
** in runner.cpp.
*/
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/lineedit.h"
#include "cli/program.h"
#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace {

// The synopsis part is fixed text and has to be changed by hand together with the argument tests
// in main; the list of commands at its end is built from the table.
void usage(std::ostream& out) {
  out << "usage: zeltix                 (on a terminal: the interactive prompt; else as zeltix -)\n"
         "       zeltix -c \"COMMAND; COMMAND ...\"\n"
         "       zeltix FILE.prg [ARG ...]\n"
         "       zeltix - [ARG ...]      (commands from standard input, each run as it is read)\n"
         "       zeltix check [--repair] TABLE [BAG ...]\n"
         "                             (checks the table, its memo file and every order\n"
         "                             of its production index and of the bags named;\n"
         "                             --repair rebuilds those orders of a sound table)\n"
         "       zeltix info TABLE [BAG ...]\n"
         "                             (shows the table's structure and the tags of its\n"
         "                             production index and of the bags named; writes nothing)\n"
         "       zeltix export TABLE [--order TAG] [--for COND] [--format csv|jsonl]\n"
         "                             (writes the table's records to standard output)\n"
         "       zeltix export TABLE --format sqlite --out FILE.db [--for COND]\n"
         "                             (writes them to a new SQLite database, with an\n"
         "                             index for each tag whose key is a field)\n"
         "       zeltix import TABLE FILE.csv\n"
         "                             (appends the CSV file's records to the table)\n"
         "       zeltix --help | --version\n"
         "\n"
         "Runs dBASE-style commands on .dbf tables, one after another.  Commands are\n"
         "separated by ';' or line ends; a line starting with '*' and the rest of a\n"
         "line after \"&&\" are comments.  The first failing command stops the program\n"
         "with a message on standard error and exit status 1; at the prompt the\n"
         "message is shown and the session goes on.  Ctrl-C stops the running command\n"
         "between two records.\n"
         "\n"
         "docs/shell.md describes the commands, docs/expressions.md the expressions;\n"
         "HELP and HELP name show the same text.\n"
         "\n"
         "Commands:\n";
  // Reads the syntax from the command table, so a command added there shows up here with no change
  // to this text.
  for (const zx::cli::CommandEntry& e : zx::cli::commandTable()) out << "  " << e.syntax << '\n';
}

// Hands back the exit status so that main can report and leave in one return statement. The
// message goes to standard error, which keeps it out of piped output.
int usageError(const std::string& message) {
  std::cerr << "zeltix: " << message << "\n(zeltix --help shows the usage)\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG and is reported
  // like a full disk, instead of the signal ending the shell without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Empty when no argument was given, but also for an argument that is itself "". That is why the
  // choice of the prompt below tests args.empty() and not this string.
  const std::string arg = args.empty() ? "" : args[0];
  if (arg == "--help" || arg == "-h") {
    if (args.size() > 1) return usageError("--help takes no arguments");
    usage(std::cout);
    return 0;
  }
  if (arg == "--version") {
    if (args.size() > 1) return usageError("--version takes no arguments");
    std::cout << zx::cli::versionText() << '\n';
    return 0;
  }
  // These four words are taken before any file name is tried, so a program file called check has
  // to be given as ./check. Each gets the arguments after its own name: "check --repair T" passes
  // "--repair" and "T".
  if (arg == "check") return zx::cli::runCheck(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (arg == "info") return zx::cli::runInfo(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (arg == "export") return zx::cli::runExport(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (arg == "import") return zx::cli::runImport(std::vector<std::string>(args.begin() + 1, args.end()), std::cerr);
  // A lone "-" has size 1 and passes, as does -c; both are handled below. Anything else with a
  // leading dash stops here, so a program file named -x.prg must be written ./-x.prg.
  if (arg.size() > 1 && arg[0] == '-' && arg != "-c") return usageError("unknown option " + arg);

  zx::cli::Session session;
  // Must be set before a command runs: the output commands write through this pointer without
  // testing it.
  session.out = &std::cout;
  // Ctrl-C stops a command between records instead of ending the program
  // in the middle of one.
  zx::cli::catchInterrupts();
  if (args.empty() || arg == "-") {
    if (args.size() > 1) session.args.assign(args.begin() + 1, args.end());
    // Only a bare call on a terminal gets the prompt. "zeltix -" reads as a stream even there, and
    // so does a bare call with its input piped.
    if (args.empty() && isatty(STDIN_FILENO)) return zx::cli::runPrompt(session, std::cerr);
    std::unique_ptr<zx::cli::LineReader> in = zx::cli::plainReader(STDIN_FILENO, nullptr);
    return zx::cli::runStream(session, *in, "(standard input)", std::cerr);
  }
  if (arg == "-c") {
    // The commands must be one quoted argument: -c alone has size 1 and lacks them, while -c A B
    // has size 3 and is refused.
    if (args.size() != 2) return usageError(args.size() < 2 ? "-c needs the commands to run" : "too many arguments");
    // The commands come from the argument, which leaves standard input free for the program's own
    // reading.
    zx::cli::programState(session).ownReader = zx::cli::plainReader(STDIN_FILENO, nullptr);
    return zx::cli::runProgram(session, args[1], "", std::cerr);
  }
  // With an error code the test answers false for a missing path instead of throwing, and the open
  // below then reports the reason. A directory needs its own test because opening one for reading
  // can succeed.
  std::error_code ec;
  if (std::filesystem::is_directory(arg, ec)) return usageError(arg + ": is a directory, not a program");
  std::ifstream in(arg, std::ios::binary);
  if (!in) return usageError(arg + ": cannot open: " + std::strerror(errno));
  std::ostringstream text;
  // An empty file inserts nothing, which leaves text.str() empty, and an empty program is run.
  text << in.rdbuf();
  session.args.assign(args.begin() + 1, args.end());
  // WAIT, ACCEPT and INPUT read standard input
  zx::cli::programState(session).ownReader = zx::cli::plainReader(STDIN_FILENO, nullptr);
  return zx::cli::runProgram(session, text.str(), arg, std::cerr);
}
