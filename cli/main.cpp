/*
** The zeltix shell's entry: command-line arguments, reading the program,
** usage text.  The commands themselves live in commands.cpp.
*/
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: zeltix -c \"COMMAND; COMMAND ...\"\n"
         "       zeltix FILE.prg\n"
         "       zeltix -            (the program from standard input)\n"
         "       zeltix check [--repair] TABLE [BAG ...]\n"
         "                           (checks the table, its memo file and every order\n"
         "                           of its production index and of the bags named;\n"
         "                           --repair rebuilds those orders of a sound table)\n"
         "       zeltix --help | --version\n"
         "\n"
         "Runs dBASE-style commands on .dbf tables, one after another.  Commands are\n"
         "separated by ';' or line ends; a line starting with '*' and the rest of a\n"
         "line after \"&&\" are comments.  The first failing command stops the program\n"
         "with a message on standard error and exit status 1.\n"
         "\n"
         "Commands:\n";
  for (const zx::cli::CommandEntry& e : zx::cli::commandTable()) out << "  " << e.syntax << '\n';
}

int usageError(const std::string& message) {
  std::cerr << "zeltix: " << message << "\n(zeltix --help shows the usage)\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no program given");
  std::string arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    if (argc > 2) return usageError("--help takes no arguments");
    usage(std::cout);
    return 0;
  }
  if (arg == "--version") {
    if (argc > 2) return usageError("--version takes no arguments");
    std::cout << "zeltix " << zx::version() << '\n';
    return 0;
  }
  if (arg == "check") return zx::cli::runCheck(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  std::string source, name;
  if (arg == "-c") {
    if (argc != 3) return usageError(argc < 3 ? "-c needs the commands to run" : "too many arguments");
    source = argv[2];
  } else if (arg == "-") {
    if (argc != 2) return usageError("too many arguments");
    std::ostringstream text;
    text << std::cin.rdbuf();
    source = text.str();
    name = "(standard input)";
  } else if (arg.size() > 1 && arg[0] == '-') {
    return usageError("unknown option " + arg);
  } else {
    if (argc != 2) return usageError("too many arguments");
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) return usageError(arg + ": is a directory, not a program");
    std::ifstream in(arg, std::ios::binary);
    if (!in) return usageError(arg + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    source = text.str();
    name = arg;
  }
  zx::cli::Session session;
  session.out = &std::cout;
  return zx::cli::runProgram(session, source, name, std::cerr);
}
