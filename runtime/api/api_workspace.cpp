/*
** The workspace functions of the public API: create, open, select, find,
** close, evaluate without a table, the settings and options, and the
** runtime lock a program holds over a sequence of calls.  Each holds
** api::Guard for its whole run.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "runtime/api/api_internal.h"
#include "runtime/expr/expr.h"
#include "runtime/expr/names.h"
#include "runtime/loader.h"
#include "runtime/settings.h"
#include "runtime/workspace.h"

namespace zx {

using api::Call;

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string upperName(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The files of the table at path that are there: the table itself, and its
// production index and memo file (the table's name with .mdx and .dbt), in
// any case of their letters, table first.
std::vector<fs::path> tableFiles(const fs::path& table) {
  // A bare file name has an empty parent path, which cannot be listed as a directory; "." stands
  // in for it.
  fs::path dir = table.has_parent_path() ? table.parent_path() : fs::path(".");
  std::string stem = upperName(table.stem().string());
  // For data/Cust.dbf these are CUST.DBF, CUST.MDX and CUST.DBT. Their order puts the table at the
  // front of the result, which createTable relies on when it looks at old[0].
  const std::string names[] = {upperName(table.filename().string()), stem + ".MDX", stem + ".DBT"};
  std::vector<fs::path> found;
  for (const std::string& want : names) {
    // Where file names are case-sensitive, cust.dbf and CUST.DBF can both be there, and both are
    // taken. They are sorted because a directory is listed in no fixed order.
    std::vector<fs::path> matches;
    std::error_code ec;
    // The error_code forms make a missing or unreadable directory end the loop instead of
    // throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (upperName(it->path().filename().string()) == want) matches.push_back(dir / it->path().filename());
    std::sort(matches.begin(), matches.end());
    found.insert(found.end(), matches.begin(), matches.end());
  }
  return found;
}

// The old files of a table being replaced, moved aside until the new table
// exists: put back when the creation fails, removed when it succeeds.
class SetAside {
 public:
  SetAside(const fs::path& table, const std::vector<fs::path>& files) : table_(table) {
    for (const fs::path& file : files) {
      fs::path moved = file;
      moved += ".zeltix-old";
      std::error_code ec;
      // Looks for a free name, so that a file left under such a name is not overwritten:
      // cust.dbf.zeltix-old first, then cust.dbf.zeltix-old2, and so on.
      for (int n = 2; fs::exists(moved, ec); ++n) {
        moved = file;
        moved += ".zeltix-old" + std::to_string(n);
      }
      fs::rename(file, moved, ec);
      if (ec) {
        std::string why = ec.message();
        putBack();
        api::throwApi(rt::API_ERR_EXISTS, file.string(),
                      file.string() + " cannot be replaced: " + why + "; nothing was changed");
      }
      // Noted only after the rename has succeeded, so aside_ lists just the files that really
      // moved.
      aside_.push_back({file, moved});
    }
  }
  // Runs however createTable is left once the files are aside. After done() the old files are
  // deleted; without it, as when Call::finish throws, whatever the creation made is removed and
  // the old files get their names back. The error_code forms keep a failed remove or rename from
  // throwing out of the destructor.
  ~SetAside() {
    std::error_code ec;
    if (done_)
      for (const auto& [file, moved] : aside_) fs::remove(moved, ec);
    else
      putBack();
  }
  void done() { done_ = true; }

 private:
  void putBack() {
    std::error_code ec;
    for (const fs::path& made : tableFiles(table_)) fs::remove(made, ec);
    for (const auto& [file, moved] : aside_) fs::rename(moved, file, ec);
    aside_.clear();
  }
  fs::path table_;                                     // the table's path
  std::vector<std::pair<fs::path, fs::path>> aside_;   // each file and its name while aside
  bool done_ = false;                                  // the new table exists
};

}  // namespace

// Field names, existing files and open tables are checked in that order before anything on disk is
// touched. Only then are the old files moved aside and the table created, so a refusal by these
// checks leaves the directory as it was.
void createTable(const std::string& path, const std::vector<FieldSpec>& fields, const CreateOptions& options) {
  const api::Guard guard;
  std::vector<::FieldSpec> fieldDefs;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldSpec& f = fields[i];
    if (f.name.size() > 10) {
      // The Call comes before rt::raiseError so that finish sees the new error and throws it.
      Call call;
      call.finish(rt::raiseError(nullptr, "DBF", rt::DBF_ERR_FIELD_DEF, 0, path,
                                 path + ": field " + std::to_string(i + 1) + " (" + f.name +
                                     "): a name has at most 10 characters"),
                  "create " + path);
    }
    ::FieldSpec s{};
    // The size plus one copies the terminating zero too, at most 11 bytes after the check above.
    std::memcpy(s.name, f.name.c_str(), f.name.size() + 1);
    s.dbfType = f.type;
    s.length = f.length;
    s.decimals = f.decimals;
    fieldDefs.push_back(s);
  }
  fs::path table(path);
  // The completed name serves the search for old files and the messages; rt::workspaceCreate is
  // given path as the caller wrote it.
  if (!table.has_extension()) table += ".dbf";
  std::vector<fs::path> old = tableFiles(table);
  if (!old.empty() && !options.replace) {
    std::string file = old[0].string();
    // tableFiles lists the table first, so if old[0] is not the table, no table is there and
    // old[0] is a stray index or memo file. With only SALES.MDX beside a new sales.dbf, the
    // message speaks of an index.
    bool itself = upperName(old[0].filename().string()) == upperName(table.filename().string());
    api::throwApi(rt::API_ERR_EXISTS, file,
                  itself ? file + " already exists; remove it first, or create with CreateOptions::replace "
                                  "to replace the table with its index and memo files"
                         : file + " already exists beside the new table " + table.string() +
                               " and would be taken for its " +
                               (upperName(old[0].extension().string()) == ".MDX" ? "index" : "memo file") +
                               "; remove it first, or create with CreateOptions::replace to replace it");
  }
  // fs::equivalent compares the files themselves, so a table opened through a relative path or a
  // link is found too. With ec it returns false instead of throwing when a path cannot be
  // resolved. tables() takes api::Guard while this function already holds it, so the guard has to
  // allow nesting.
  std::error_code ec;
  for (const fs::path& file : old)
    for (const Table& t : tables())
      if (fs::equivalent(t.path(), file, ec))
        api::throwApi(rt::API_ERR_ALIAS_USED, file.string(),
                      file.string() + ": the table is open in work area " + std::to_string(t.area()) + " (" +
                          t.alias() + "); close it before it is created over");
  // Must be made before the creation, which needs the names free, and must outlive finish, whose
  // exception triggers the putting back.
  SetAside aside(table, old);
  Call call;
  int32_t r = rt::workspaceCreate(path, fieldDefs.data(), static_cast<uint32_t>(fieldDefs.size()), options.driver,
                                  options.languageDriver);
  call.finish(r, "create " + path);
  // Reached only when finish did not throw; from here on the destructor deletes the old files
  // instead of restoring them.
  aside.done();
}

Table openTable(const std::string& path, const OpenOptions& options) {
  const api::Guard guard;
  rt::AreaOpenOptions o;
  o.driver = options.driver;
  o.alias = options.alias;
  o.shared = options.shared;
  o.readOnly = options.readOnly;
  Call call;
  uint32_t index = rt::workspaceOpen(path, o);
  // Area 0 means the open failed. It is turned into a nonzero status because finish judges by
  // status; the -1 shows in the message only if no error was recorded.
  call.finish(index == 0 ? -1 : 0, "open " + path);
  // A driver that opens the production index with the table makes its
  // first tag the controlling order; a program opening a table starts in
  // record order on record 1, as dBASE leaves it, and picks an order itself.
  Table t(index);
  // The order is dropped before top(), since top() under the tag would go to the first record of
  // the index order and not to record 1.
  if (!t.order().empty()) {
    t.setOrder(0u);
    t.top();
  }
  return t;
}

// An unknown alias throws here, while findTable returns nullopt for it and leaves the selection
// alone.
Table select(const std::string& alias) {
  const api::Guard guard;
  WorkArea* lpa = rt::workspaceFindAlias(alias.c_str());
  if (lpa == nullptr) api::throwApi(rt::API_ERR_ALIAS, "", "no work area has the alias " + alias);
  rt::workspaceSelect(lpa->areaIndex);
  return Table(lpa->areaIndex);
}

// Only the area number is checked. Whether a table is open there is not tested, and the Table
// returned merely carries the number.
Table select(uint32_t area) {
  const api::Guard guard;
  if (!rt::workspaceSelect(area))
    api::throwApi(rt::API_ERR_AREA, "", "work area " + std::to_string(area) + " is outside 1.." +
                                            std::to_string(WA_MAX_AREAS - 1));
  return Table(area);
}

// Empty when the selected area has no open table; evaluate uses that to decide between the table
// and the scratch area.
std::optional<Table> current() {
  const api::Guard guard;
  if (rt::workspaceCurrent() == nullptr) return std::nullopt;
  return Table(rt::workspaceSelected());
}

std::optional<Table> findTable(const std::string& alias) {
  const api::Guard guard;
  WorkArea* lpa = rt::workspaceFindAlias(alias.c_str());
  if (lpa == nullptr) return std::nullopt;
  return Table(lpa->areaIndex);
}

// The vector is a snapshot of area numbers: tables opened or closed afterwards do not change it.
std::vector<Table> tables() {
  const api::Guard guard;
  std::vector<Table> out;
  for (uint32_t i : rt::workspaceOpenAreas()) out.emplace_back(i);
  return out;
}

void closeAll() {
  const api::Guard guard;
  Call call;
  // An error recorded while closing reaches the program even if the returned status is 0, because
  // finish also compares the error count.
  call.finish(rt::workspaceCloseAll(), "close all");
}

// With no table the texts are in a code page chosen to hold the
// expression's characters, Windows-1252 when it can: the string functions
// count and change characters there, and the value comes back in UTF-8.
Value evaluate(const std::string& expr) {
  const api::Guard guard;
  // With a table open, the expression belongs to that table and its code page, and nothing below
  // is used.
  if (std::optional<Table> t = current()) return t->evaluate(expr);
  int page = rt::pageHolding(expr);
  std::string text;
  rt::TextFault fault;
  // Page 0 means no single code page holds the expression. The trial conversion to 1252 tells
  // broken UTF-8 from characters that do not go together, and it also fills fault, which the next
  // message describes; the two tests must stay in this order.
  if (page == 0 && !rt::fromUtf8(1252, expr, &text, &fault) && fault.kind == rt::TextFault::BadUtf8)
    api::throwApi(rt::API_ERR_TEXT, "", "expression " + expr + ": " + api::textFault(1252, expr, fault));
  if (page == 0)
    api::throwApi(rt::API_ERR_TEXT, "",
                  "expression " + expr + ": its characters are not all of one code page (" +
                      rt::describeFault(fault) +
                      " is not in Windows-1252, and no other code page holds them all); evaluate the parts apart");
  rt::fromUtf8(page, expr, &text, &fault);
  // a variable's text goes into the expression in its code page
  struct PageSet {
    // The former page is kept and restored by the destructor, so an evaluation inside another one,
    // or one that throws, leaves scratchPage as it found it.
    int outer = api::scratchPage;
    explicit PageSet(int p) { api::scratchPage = p; }
    ~PageSet() { api::scratchPage = outer; }
  } pageSet(page);
  WorkArea* lpa = rt::workspaceScratch();
  if (lpa == nullptr) api::throwLast("evaluate");
  try {
    Call call;
    int32_t r = rt::expr::compileText(lpa, text.c_str(), page);
    call.finish(r, "compile \"" + expr + "\"");
    api::HeldItem block;
    // The block is run from a copy, so a later compilation in the scratch area that replaces
    // lpa->compiled does not change the one being evaluated.
    api::hs()->copyValue(&block.item, &lpa->compiled);
    // A second Call, so that evaluation is judged by its own error count and not by what happened
    // during compilation.
    Call eval;
    {
      // The inner braces end the direct evaluation as soon as the block has run, also when finish
      // throws, and before the result is read.
      rt::expr::DirectEvaluation direct(&block.item);
      eval.finish(SELF_EvaluateBlock(lpa, &block.item), "evaluate \"" + expr + "\"");
    }
    Value v = api::fromItem(lpa->result.value);
    // A string result is still in the bytes of the chosen page and is converted on the way out;
    // the other kinds carry no text.
    return v.isString() ? Value(rt::toUtf8(page, v.string())) : v;
  } catch (const Error& e) {
    // its message quotes the text as it was compiled
    throw Error(e.subsystem(), e.driverCode(), e.generalCode(), e.systemCode(), e.file(),
                rt::messageToUtf8(page, e.description()), rt::messageToUtf8(page, e.what()));
  }
}

uint8_t languageDriverFor(int codePage) { return rt::languageDriverOf(codePage); }

std::vector<int> codePages() { return rt::creatablePages(); }

void setDriverDirectory(const std::string& dir) { const api::Guard guard; rt::setDriverDirectory(dir); }

// By number, the only check is the one rt::setSetting makes; the overload that takes a Setting
// tests the kind and range of the value first.
void setSetting(uint32_t number, const Value& value) {
  const api::Guard guard;
  api::HeldItem item;
  api::toItem(value, &item.item);
  if (!rt::setSetting(number, item.item))
    api::throwApi(rt::API_ERR_VALUE, "", "setting " + std::to_string(number) + " cannot hold " + value.text());
}

Value setting(uint32_t number) {
  const api::Guard guard;
  api::HeldItem item;
  api::hs()->getSetting(number, &item.item);
  return api::fromItem(item.item);
}

void setOption(uint32_t number, int64_t value) { const api::Guard guard; rt::setOption(number, value); }

int64_t option(uint32_t number) { const api::Guard guard; return rt::option(number); }

// The public numbers are the ones drivers ask the host for.
static_assert(static_cast<uint32_t>(Setting::Exact) == HOST_SETTING_EXACT);
// The overloads for Setting cast the enumerator straight to the host's number, so a pair that
// drifted apart would address a different setting; the build stops instead.
static_assert(static_cast<uint32_t>(Setting::Deleted) == HOST_SETTING_DELETED);
static_assert(static_cast<uint32_t>(Setting::AutoOpen) == HOST_SETTING_AUTOOPEN);
static_assert(static_cast<uint32_t>(Setting::LockTimeout) == HOST_SETTING_LOCKTIMEOUT);
static_assert(static_cast<uint32_t>(Setting::DateFormat) == HOST_SETTING_DATEFORMAT);
static_assert(static_cast<uint32_t>(Setting::Century) == HOST_SETTING_CENTURY);
static_assert(static_cast<uint32_t>(Setting::Decimals) == HOST_SETTING_DECIMALS);
static_assert(static_cast<uint32_t>(Setting::Talk) == HOST_SETTING_TALK);
static_assert(static_cast<uint32_t>(Setting::Console) == HOST_SETTING_CONSOLE);
static_assert(static_cast<uint32_t>(Setting::Near) == HOST_SETTING_NEAR);
static_assert(static_cast<uint32_t>(Setting::Safety) == HOST_SETTING_SAFETY);
static_assert(static_cast<uint32_t>(Option::ConvertText) == HOST_OPTION_CONVERT);
// throwApi puts API_ERR_TEXT in driverCode, so a program can compare driverCode() with
// kTextRefused to recognize text that was refused.
static_assert(kTextRefused == rt::API_ERR_TEXT);

namespace {

const char* settingName(Setting which) {
  switch (which) {
    case Setting::Exact: return "Exact";
    case Setting::Deleted: return "Deleted";
    case Setting::AutoOpen: return "AutoOpen";
    case Setting::LockTimeout: return "LockTimeout";
    case Setting::DateFormat: return "DateFormat";
    case Setting::Century: return "Century";
    case Setting::Decimals: return "Decimals";
    case Setting::Talk: return "Talk";
    case Setting::Console: return "Console";
    case Setting::Near: return "Near";
    case Setting::Safety: return "Safety";
  }
  return "?";
}

// Both bounds are included. The range is tested before the cast because casting a double outside
// int64_t's range is undefined. 3.5 fails, since the cast gives 3, and NaN fails the comparisons.
bool wholeIn(const Value& v, double low, double high) {
  return v.isNumber() && v.number() >= low && v.number() <= high &&
         v.number() == static_cast<double>(static_cast<int64_t>(v.number()));
}

// What a value of the setting must be, for the message that refuses another.
const char* settingKind(Setting which) {
  // These hints restate the rules of settingFits and have to change along with it.
  switch (which) {
    case Setting::LockTimeout: return "; give a whole number of milliseconds, 0 or more";
    case Setting::Decimals: return "; give a whole number from 0 to 15";
    case Setting::DateFormat:
      return "; give ISO, ANSI, AMERICAN, BRITISH, FRENCH, GERMAN, ITALIAN, YMD, DMY or MDY";
    default: return "; give true or false";
  }
}

// The date format names match exactly, in capitals: "ISO" fits and "iso" does not.
bool settingFits(Setting which, const Value& value) {
  static const char* const kDateFormats[] = {"ISO",    "ANSI",    "AMERICAN", "BRITISH", "FRENCH",
                                             "GERMAN", "ITALIAN", "YMD",      "DMY",     "MDY"};
  switch (which) {
    case Setting::LockTimeout: return wholeIn(value, 0, 1e15);
    case Setting::Decimals: return wholeIn(value, 0, 15);
    case Setting::DateFormat:
      if (!value.isString()) return false;
      for (const char* name : kDateFormats)
        if (value.string() == name) return true;
      return false;
    // Every Setting without a case above is taken to be logical. A new one of another kind needs
    // its own case here and in settingKind, and a name in settingName.
    default: return value.isLogical();
  }
}

}  // namespace

void setSetting(Setting which, const Value& value) {
  const api::Guard guard;
  // The drivers read a value of another kind as false or 0, which would
  // quietly switch the setting off; it is refused instead.
  if (!settingFits(which, value))
    api::throwApi(rt::API_ERR_VALUE, "",
                  std::string("setting ") + settingName(which) + " cannot hold " + value.text() + settingKind(which));
  // The cast selects the overload for numbers; passing which itself would call this function again
  // without end.
  setSetting(static_cast<uint32_t>(which), value);
}

void setExact(bool on) { setSetting(Setting::Exact, Value(on)); }
void setDeleted(bool on) { setSetting(Setting::Deleted, Value(on)); }
void setAutoOpen(bool on) { setSetting(Setting::AutoOpen, Value(on)); }
// A negative wait is refused by settingFits: -1 ms throws "setting LockTimeout cannot hold -1"
// with the hint for milliseconds. The cast fixes the Value constructor, as the type of count()
// differs between platforms.
void setLockTimeout(std::chrono::milliseconds wait) {
  setSetting(Setting::LockTimeout, Value(static_cast<long long>(wait.count())));
}

// Here and in the two Option functions below, the cast to uint32_t is what leads to the numbered
// overload instead of back into the same function.
Value setting(Setting which) { const api::Guard guard; return setting(static_cast<uint32_t>(which)); }

void setOption(Option which, int64_t value) { const api::Guard guard; setOption(static_cast<uint32_t>(which), value); }

int64_t option(Option which) { const api::Guard guard; return option(static_cast<uint32_t>(which)); }

// The mutex is held for the object's whole life and has to be unlocked by the thread that locked
// it, so destroy a RuntimeLock on the thread that made it.
RuntimeLock::RuntimeLock() { rt::runtimeMutex().lock(); }
RuntimeLock::~RuntimeLock() { rt::runtimeMutex().unlock(); }

}  // namespace zx
