/*
** Reading HELP's entries out of the documentation's Markdown tables, finding
** them by name, and laying them out.  See helptext.h.
*/
#include "cli/helptext.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zx::cli {

namespace {

std::string trimCell(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e + 1 - b);
}

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The cells of a table row "| a | b |", split at '|' but not at "\|",
// which stays in the cell as '|'.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  size_t i = row.find('|');
  if (i == std::string::npos) return out;
  for (++i; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      out.push_back(trimCell(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  if (!trimCell(cell).empty()) out.push_back(trimCell(cell));
  return out;
}

std::string plain(const std::string& cell) {
  std::string out;
  for (char c : cell)
    if (c != '`') out += c;
  return out;
}

bool isUpperWord(const std::string& w) {
  if (w.empty() || !std::isupper(static_cast<unsigned char>(w[0]))) return false;
  for (char c : w)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

// The leading words of one form: "SET ORDER TO [TAG] name" gives SET ORDER
// TO, "SUBSTR(s, start [, n])" SUBSTR, "? [expr, ...]" ? (and ?? alike).  *call tells
// whether the name is followed at once by '(' (a function).
std::vector<std::string> formNames(const std::string& form, bool* call) {
  std::vector<std::string> words;
  std::istringstream in(form);
  *call = false;
  for (std::string token; in >> token;) {
    if (words.empty() && (token == "?" || token == "??")) {
      words.push_back(token);
      continue;
    }
    size_t paren = token.find('(');
    if (paren != std::string::npos && paren > 0 && isUpperWord(token.substr(0, paren))) {
      words.push_back(token.substr(0, paren));
      *call = true;
      break;
    }
    if (!isUpperWord(token)) break;
    words.push_back(token);
  }
  return words;
}

// Whether the name asked for, as words, names the form's words: each word
// in full (exact) or, when not exact, each at least four letters long and
// the start of the form's word.
bool names(const std::vector<std::string>& asked, const std::vector<std::string>& form, bool exact) {
  if (asked.size() > form.size()) return false;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i] == form[i]) continue;
    if (exact || asked[i].size() < 4 || form[i].compare(0, asked[i].size(), asked[i]) != 0) return false;
  }
  return true;
}

// text filled into lines of at most width columns, each after indent.
std::string fill(const std::string& text, const std::string& indent, size_t width) {
  std::string out, line;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += indent + line + '\n';
  return out;
}

}  // namespace

std::vector<HelpEntry> parseHelp(const std::string& markdown, const std::string& document) {
  std::vector<HelpEntry> entries;
  std::istringstream in(markdown);
  std::string section;
  enum { Outside, Header, Rows } state = Outside;
  std::string kind;  // first header cell of the table being read
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) section = trimCell(line.substr(3));
    if (line.empty() || line[0] != '|') {
      state = Outside;
      continue;
    }
    std::vector<std::string> row = cells(line);
    if (state == Outside) {
      bool counts = row.size() == 2 && ((row[0] == "Command" && row[1] == "Does") ||
                                        (row[0] == "Function or command" && row[1] == "Does") ||
                                        (row[0] == "Function" && row[1] == "Value"));
      state = counts ? Header : Rows;
      kind = counts ? row[0] : "";
      continue;
    }
    if (state == Header) {  // the |---|---| line
      state = Rows;
      continue;
    }
    if (kind.empty() || row.size() < 2) continue;
    HelpEntry e;
    e.document = document;
    e.section = section;
    e.function = kind == "Function";
    // the forms are the spans in backticks of the first cell
    const std::string& first = row[0];
    bool firstForm = true;
    for (size_t b = first.find('`'); b != std::string::npos; b = first.find('`', b)) {
      size_t end = first.find('`', b + 1);
      if (end == std::string::npos) break;
      bool call = false;
      std::vector<std::string> words = formNames(first.substr(b + 1, end - b - 1), &call);
      if (firstForm && kind == "Function or command") e.function = call;
      firstForm = false;
      if (!words.empty()) e.names.push_back(words);
      b = end + 1;
    }
    if (e.names.empty()) continue;
    e.forms = plain(first);
    e.text = plain(row[1]);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<const HelpEntry*> findHelp(const std::vector<HelpEntry>& entries, const std::string& name) {
  std::string asked = upperCase(trimCell(name));
  if (asked.size() > 2 && asked.compare(asked.size() - 2, 2, "()") == 0) asked.resize(asked.size() - 2);
  std::vector<std::string> words;
  std::istringstream in(asked);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<const HelpEntry*> found;
  if (words.empty()) return found;
  for (bool exact : {true, false}) {
    for (const HelpEntry& e : entries)
      if (std::any_of(e.names.begin(), e.names.end(), [&](const auto& n) { return names(words, n, exact); }))
        found.push_back(&e);
    if (!found.empty()) break;
  }
  return found;
}

std::string helpIndex(const std::vector<HelpEntry>& entries) {
  std::string out = "Commands (HELP name shows one; docs/shell.md describes them all):\n";
  std::string section;
  for (const HelpEntry& e : entries) {
    if (e.function) continue;
    if (e.section != section) {
      section = e.section;
      out += section + '\n';
    }
    out += "  " + e.forms + '\n';
  }
  std::string functions;
  std::vector<std::string> seen;
  for (const HelpEntry& e : entries) {
    if (!e.function) continue;
    for (const auto& n : e.names) {
      if (std::find(seen.begin(), seen.end(), n[0]) != seen.end()) continue;
      seen.push_back(n[0]);
      functions += n[0] + "() ";
    }
  }
  out += "Functions (HELP name shows one; docs/expressions.md describes the expressions):\n";
  out += fill(functions, "  ", 78);
  return out;
}

std::string helpText(const HelpEntry& e) {
  return e.forms + '\n' + fill(e.text, "  ", 78) + "  (" + e.document + ", " + e.section + ")\n";
}

}  // namespace zx::cli
