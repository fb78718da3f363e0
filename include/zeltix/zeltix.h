/*
** ZELTIX public C++ API: dBASE III/IV tables (.DBF, with .MDX orders and
** .DBT memos on the ZELTIX driver, the default) in the process-wide
** workspace of numbered work areas.  docs/api.md is the guide.
**
** Every call goes through the work area's method table, so a driver stacked
** on the built-in DBF driver sees it.  A failing call throws zx::Error with
** the subsystem, the codes, the file and a readable text; files are left as
** they were.  Each call says what it throws; one that cannot fail says
** "throws nothing".  Every call of a Table throws zx::Error (API 3001) when
** its table is closed.
**
** Threads: any thread may make any call at any time.  Each call holds the
** runtime's one lock while it runs (the drivers keep module-wide state), so
** two calls never run at once; a Table handle may be used from any thread;
** the selected work area belongs to the calling thread.  A RuntimeLock
** keeps other threads out for a sequence of calls (section 7).
**
** Texts are UTF-8: field values, expressions, seek keys and scopes go into
** a table's code page (its language-driver byte) and come back from it.
** A text that is not UTF-8, or holds a character the table's code page
** lacks, is refused (API 3012, naming the table, the field or expression
** and the character), and nothing is changed.  A table whose code page
** cannot be converted (a multi-byte set, a byte this library does not
** know) has its texts handed over byte for byte: convertsText() is false.
**
** The runtime library exports only what is marked ZX_API (zeltix/export.h):
** a class or function added here needs the mark to be reachable.
**
** Layout of this file:
**   1. Error
**   2. Date and Value
**   3. field descriptions and options
**   4. Table: a handle on one open work area
**   5. Record and RecordRange: a loop over the records of a table
**   6. workspace functions (create, open, select, evaluate, close, settings)
**   7. threads: RuntimeLock
*/
#ifndef ZELTIX_ZELTIX_H
#define ZELTIX_ZELTIX_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeltix/export.h"

struct WorkArea;

namespace zx {

/* 1. Errors.  what() is the readable text, what is wrong first and the code
** last: "FILE: DESCRIPTION (error CODE)", the system's reason in the
** description where there is one ("/d/t.dbf: cannot open the table: No
** such file or directory (error 2001)"); without a file, the description
** and the code.  The parts are there one by one as well. */
class ZX_API Error : public std::runtime_error {
 public:
  Error(std::string subsystem, uint32_t driverCode, uint32_t generalCode,
        uint32_t systemCode, std::string file, std::string description,
        const std::string& text);

  const std::string& subsystem() const noexcept { return subsystem_; }
  uint32_t driverCode() const noexcept { return driverCode_; }
  uint32_t generalCode() const noexcept { return generalCode_; }
  uint32_t systemCode() const noexcept { return systemCode_; }
  const std::string& file() const noexcept { return file_; }
  const std::string& description() const noexcept { return description_; }

 private:
  std::string subsystem_;   // "DBF", "MDX", "EXPR", "API", ...
  uint32_t driverCode_;     // the driver's error number
  uint32_t generalCode_;    // general error class, 0 = none
  uint32_t systemCode_;     // errno where one applies, else 0
  std::string file_;        // the file concerned, or ""
  std::string description_; // what is wrong, as the driver put it
};

// driverCode() of the "API" error for a text that is not UTF-8 or holds a
// character the table's code page lacks.
inline constexpr uint32_t kTextRefused = 3012;

/* 2. Values.  Dates and values touch nothing shared, so they take no lock
** and any thread may use its own.  Only the calls that say so throw. */
struct ZX_API Date {
  int32_t julian = 0;  // Julian day number; 0 = the empty date

  static Date fromYmd(int year, int month, int day);   // throws Error (API 3008) when invalid
  // Blanks or "" = empty; throws Error (API 3008) for other than 8 digits
  // of a valid date.
  static Date fromDigits(const std::string& yyyymmdd);
  static Date today();
  bool empty() const noexcept { return julian == 0; }
  int year() const;   // 0 for the empty date
  int month() const;
  int day() const;
  std::string digits() const;  // "YYYYMMDD", 8 blanks for the empty date
  bool operator==(const Date& other) const noexcept { return julian == other.julian; }
};

class ZX_API Value {
 public:
  enum class Kind { Nil, String, Number, Date, Logical };

  Value() = default;
  Value(const char* text);
  Value(std::string text);
  Value(double number);
  Value(int number);
  Value(long number);
  Value(long long number);
  Value(bool flag);
  Value(Date date);
  // A number with the display width and decimals of its field.
  static Value number(double value, int width, int decimals);

  Kind kind() const noexcept { return kind_; }
  bool isNil() const noexcept { return kind_ == Kind::Nil; }
  bool isString() const noexcept { return kind_ == Kind::String; }
  bool isNumber() const noexcept { return kind_ == Kind::Number; }
  bool isDate() const noexcept { return kind_ == Kind::Date; }
  bool isLogical() const noexcept { return kind_ == Kind::Logical; }

  // Each throws Error when the value is of another kind.
  const std::string& string() const;
  double number() const;
  Date date() const;
  bool logical() const;
  int width() const noexcept { return width_; }        // numbers: 0 = default
  int decimals() const noexcept { return decimals_; }  // numbers

  // Display form: strings as they are, numbers in their width and
  // decimals, dates YYYYMMDD, logicals .T./.F., nil "NIL".
  std::string text() const;
  bool operator==(const Value& other) const noexcept;

 private:
  Kind kind_ = Kind::Nil;  // which member holds the value
  std::string string_;     // String
  double number_ = 0;      // Number
  int width_ = 0;          // Number: display width, 0 = default
  int decimals_ = 0;       // Number: digits after the point
  int32_t julian_ = 0;     // Date
  bool logical_ = false;   // Logical
};

/* 3. Fields and options. */
struct FieldSpec {
  std::string name;       // 1..10 letters, digits, '_', starting with a letter
  char type = 'C';        // 'C', 'N', 'F', 'D', 'L' or 'M'
  uint32_t length = 0;    // 0: the type's default (D 8, L 1, M 10)
  uint32_t decimals = 0;  // N and F
};

struct FieldInfo {
  std::string name;       // upper case
  char type;              // 'C', 'N', 'F', 'D', 'L' or 'M'
  uint32_t length;        // bytes in the record
  uint32_t decimals;      // N and F
};

struct OpenOptions {
  std::string driver = "ZELTIX";  // the loadable driver ZELTIX (orders, memos), or "DBF", built in, with neither
  std::string alias;              // "" = file name without extension, upper case
  bool shared = false;            // share with other processes (locks needed to write)
  bool readOnly = false;          // nothing is ever written
};

struct CreateOptions {
  std::string driver = "ZELTIX";  // the driver that creates the table (and, for ZELTIX, its memo file)
  // Byte 29, the code page of the text (languageDriverFor(1250), ...).
  // 0: 0x57 (Windows-1252), or 0x01 (code page 437) when option 1 is on.
  uint8_t languageDriver = 0;
  // The table's files are the .dbf and, of the same name beside it, the
  // production index (.mdx) and the memo file (.dbt), in any case of their
  // letters.  false: when any of them exists the table is not created (an
  // index or memo file left by a removed table would be taken for the new
  // table's).  true: they are all replaced; should the creation fail, they
  // are put back as they were.  A table open in a work area is never
  // created over.
  bool replace = false;
};

struct OrderOptions {
  std::string bag;         // order bag name; "" = the table's production .MDX
  std::string forExpr;     // condition; "" = every record
  bool unique = false;     // keep only the first record of equal keys
  bool descending = false; // largest key first
};

// Told how far a long operation has come: done of total records.  The
// answer says whether to go on; false asks the operation to stop, where it
// can (see the call).  It runs in the calling thread with the runtime lock
// held: it may call the API itself, but must not wait for another thread
// that does.
using ProgressCallback = std::function<bool(uint64_t done, uint64_t total)>;

// One key of Table::sortTo.
struct SortKey {
  std::string expr;         // key expression, evaluated for each record
  bool descending = false;  // largest key first
};

// What the driver reports of one order.
struct OrderInfo {
  uint32_t position = 0;    // 1-based, across the open bags
  std::string tag;          // tag name
  std::string key;          // key expression
  std::string forExpr;      // condition; "" = every record
  std::string bag;          // full path of its order bag
  std::string file;         // the file opened for that bag, as found on disk
  bool unique = false;      // only the first record of equal keys
  bool descending = false;  // largest key first
  bool production = false;  // its bag is the table's production index (the table's own name)
};

// The scopes of the controlling order (Table::scope()): the values they
// were set to; an absent side leaves that end of the order open.
struct ScopeRange {
  std::optional<Value> top;     // the first key shown
  std::optional<Value> bottom;  // the last key shown
};

// What a table's header says of it, and of the memo file open with it.
struct TableStructure {
  std::string path;             // full path of the .dbf
  uint8_t version = 0;          // header byte 0: 0x03 no memo file, 0x83 a dBASE III memo
                                // file, 0x8B a dBASE IV one (the low 3 bits: the dBASE version)
  uint8_t languageDriver = 0;   // header byte 29: the code page of the texts, 0 = none marked
  bool productionIndex = false; // header byte 28: the table has a production index
  uint32_t records = 0;         // record count
  uint32_t headerLength = 0;    // bytes before the first record
  uint32_t recordLength = 0;    // bytes of one record, with its delete flag
  Date lastUpdate;              // header bytes 1-3; the empty date when they hold none
  std::string memoFile;         // the memo file open with the table, "" = none
  uint32_t memoBlockSize = 0;   // its block size in bytes, 0 = no memo file open
  std::vector<FieldInfo> fields;
};

/* 4. A handle on one open work area.  Copies name the same area; a handle
** whose table was closed throws on use (API 3001), also when the area has
** been reused for another table since.  A handle may be used from any
** thread; each call is whole, but two threads that move one handle move the
** same record pointer, so a sequence of calls that must see one record
** (append, put, commit) holds a RuntimeLock (section 7).
**
** Unless a call says otherwise it throws zx::Error, and nothing else, when
** the table is closed, when the driver reports an error (a failed read or
** write, a damaged file: the error names the file) or when an argument is
** refused (the error says which and why). */
class RecordRange;

// A block of records read by one call of Table::fetch: the fields asked
// for, of each record in the order the records were met.
struct Rows {
  std::vector<uint32_t> recnos;  // the records read
  std::vector<Value> values;     // record after record, columns values each
  size_t columns = 0;            // the fields asked for
  size_t size() const noexcept { return recnos.size(); }
  const Value& at(size_t row, size_t column) const { return values[row * columns + column]; }
};

class ZX_API Table {
 public:
  Table() = default;
  explicit Table(uint32_t area);  // the table open in that area now; throws nothing

  uint32_t area() const noexcept { return area_; }
  bool isOpen() const noexcept;
  // The raw work area, for callers that use its methods directly; they hold
  // a RuntimeLock while they do.
  WorkArea* workArea() const;

  std::string alias() const;
  std::string path() const;    // full path of the .dbf
  std::string driver() const;  // name of the driver on top: "ZELTIX" or "DBF"
  bool shared() const;
  bool readOnly() const;
  uint8_t version() const;         // header byte 0
  uint8_t languageDriver() const;  // header byte 29
  TableStructure structure() const;  // reads only what is open already
  // The code page that byte names (1252, 437, 866, 932, ...); 0 when it
  // names none this library knows.
  int codePage() const;
  // Whether texts are converted between that code page and UTF-8; false
  // for multi-byte sets and unknown bytes, whose texts are handed over as
  // the table has them.
  bool convertsText() const;
  std::vector<FieldInfo> fields() const;
  uint32_t fieldCount() const;
  uint32_t fieldIndex(const std::string& name) const;  // 1-based, 0 = no such field
  // Whether a memo file is open with the table, so that memo fields take
  // texts (the DBF driver keeps none; ZELTIX opens the table's .dbt).
  bool hasMemoFile() const;

  // Navigation in the controlling order (record-number order without one),
  // passing over what the filter, SET DELETED and a scope leave out.  Each
  // writes a changed record first (as commit()).  go() to a number past the
  // last record is the end of file.
  void top();
  void bottom();
  void go(uint32_t recno);
  void skip(int32_t n = 1);
  bool bof() const;
  bool eof() const;
  bool found() const;      // the last seek found its key
  // Sets what found() and FOUND() answer until the next move, for a search
  // the caller made itself (LOCATE, which walks the records and stops on
  // the first that holds its condition).
  void setFound(bool found);
  uint32_t recno() const;  // reccount() + 1 at the end of file
  uint32_t reccount() const;
  bool deleted() const;
  // Reads the fields given (1-based numbers) of up to max records, the
  // current one and those that skip() would reach after it, into rows
  // (whatever it held is replaced), and leaves the table on the record
  // after the last one read: the end of file when the records ran out.
  // One call reads a block of records, where get() and skip() cost a call
  // each per record.  Returns rows.size(): 0 at the end of file.  Throws
  // DBF 2007 for a field number out of range before it reads anything, and
  // as get() and skip() do; the records read before such an error are not
  // handed back, and the table stays on the record where it failed.
  //
  //   zx::Rows rows;
  //   for (table.top(); table.fetch({amt}, 512, rows) > 0;)
  //     for (size_t r = 0; r < rows.size(); ++r) total += rows.at(r, 0).number();
  size_t fetch(const std::vector<uint32_t>& fields, size_t max, Rows& rows);

  // Fields by name (case-insensitive) or 1-based number.  get and put
  // throw for a name the table lacks (API 3007) or a number out of range
  // (DBF 2007).  put also throws, writing nothing, at the end of file (DBF
  // 2014), for a value of another type (2009) or one that does not fit
  // (2008: a text longer than its C field, a number too wide), on a
  // read-only table (2010), on a shared table's record not locked (2012)
  // and for a memo text without a memo file (2016).  A memo field reads
  // and takes its text.
  Value get(const std::string& field) const;
  Value get(uint32_t field) const;
  void put(const std::string& field, const Value& value);
  void put(uint32_t field, const Value& value);
  // Throws the Error put would throw for value whatever the record (a text
  // the table's code page cannot hold, one too long for the field, a
  // number too wide, a value of another type); writes nothing.  For
  // checking every value before the first is written.
  void validate(const std::string& field, const Value& value) const;
  void validate(uint32_t field, const Value& value) const;
  // The field's bytes as the current record holds them: a character field
  // with its padding, a number right-aligned in its width, a date
  // YYYYMMDD, a logical T, F or ?, blanks for a field never given a value
  // (which get() reads as 0, the empty date or false).  Texts are in the
  // table's code page, as the file holds them; get() gives them in UTF-8.
  std::string fieldText(uint32_t field) const;

  // Records.  Changes to a shared table need the record locked (append
  // locks its new record); read-only tables refuse every change (DBF 2010).
  void append();   // a blank record becomes current; throws DBF 2013 when another holds the file lock
  void remove();   // sets the delete flag
  void recall();   // clears it
  // Writes a changed record buffer.  On a table with orders the record's
  // keys go first: its new keys are stored in every tag (and a shared
  // table's order bags written to disk) before the record is written, so
  // other programs never see the record without its keys.  When a key, a
  // bag or the record cannot be written (a full disk, a file-size limit),
  // commit() throws and takes back what it did: table and order bags are
  // as they were, the buffer stays changed, and commit() may be called
  // again once there is room.  A change still uncommitted when the table
  // closes is committed then, or, when that fails, given up: close()
  // throws the commit's error and the table keeps the record as it was.
  void commit();
  void pack();     // removes deleted records; exclusive only (DBF 2011, MDX 1123 on ZELTIX)
  void zap();      // removes every record; exclusive only (the same)
  // Copies the records, ordered by keyExpr, to a new table.  Throws for a
  // key or condition that does not compile and for a target that is this
  // table or cannot be created (DBF 2002); a failed sort leaves no target.
  void sortTo(const std::string& path, const std::string& keyExpr,
              const std::string& forExpr = "", bool descending = false);
  // The same by several keys: by the first, the records it leaves equal by
  // the next, and so on.  records: when given, only those records are
  // copied (still subject to the filter, SET DELETED and forExpr), so a
  // caller can sort a scope it walked itself.  The table driver copies the
  // records byte for byte and the memo file whole.
  void sortTo(const std::string& path, const std::vector<SortKey>& keys, const std::string& forExpr = "",
              const std::optional<std::vector<uint32_t>>& records = std::nullopt);

  // The records in an order, each visited once, also when the loop body
  // changes a record's key or appends: see RecordRange.  order "" is the
  // controlling order; a tag name another open order, for the loop only.
  // Throws for an order not open and a condition that does not compile.
  RecordRange records(const std::string& order = "", const std::string& forExpr = "");
  // The same by position: 0 is record-number order.
  RecordRange records(uint32_t orderPosition, const std::string& forExpr = "");

  // Filter and relations.  setFilter throws for an expression that does
  // not compile; one that is not logical throws at the next move.  ""
  // clears the filter.
  void setFilter(const std::string& expr);
  void clearFilter();
  std::string filter() const;  // "" when none
  // child follows this table: its record is the one expr evaluates to here
  // (a record number in natural order, a key in the child's controlling
  // order).  Throws DBF 2018 for a relation that would make a cycle.
  void setRelation(const Table& child, const std::string& expr);
  void clearRelations();

  // Locks (shared tables; an exclusive table reports every lock as held).
  // lock and lockFile answer false, and throw nothing, when another holds
  // what they ask for; the header byte they pass through is waited for up
  // to the lock timeout (setLockTimeout).
  bool lock(uint32_t recno = 0, bool keepOthers = false);  // 0 = current record
  bool lockFile();
  void unlock(uint32_t recno = 0);  // 0 = every lock
  std::vector<uint32_t> locks() const;  // the records this program holds locked
  bool fileLocked() const;              // this program holds the file lock

  // Orders (need an index driver such as ZELTIX; the DBF driver throws DBF
  // 2015).  The calls that take a bag name hand it to the driver as it
  // stands: ZELTIX looks for a name without a directory beside the table
  // and gives a new file without an
  // extension .mdx, or .MDX when the table's extension has no lower-case
  // letter ("" in createOrder is the production index: t.mdx beside t.dbf,
  // T.MDX beside T.DBF).  Errors name a file as it is found on disk.
  // bagPath() turns a name into the path of the file it stands for first.
  //
  // createOrder makes the tag in options.bag (replacing a tag of that name
  // there) and makes it the controlling order, on its first record.  The
  // bags open before stay open in their order, so order numbers do not
  // change; a bag opened or created for the tag comes last.  When it
  // fails, the bags open before are open again, in their order, with the
  // controlling order they had.  (A bag that holds no order is not seen,
  // so it is not opened again.)  It throws for a key or condition that
  // does not compile, a shared table (MDX 1123), a read-only one and a bag
  // that cannot be written.
  void createOrder(const std::string& tag, const std::string& keyExpr,
                   const OrderOptions& options = {});
  // createOrder, telling progress how many of the table's records the
  // build has taken, about a thousand times over the build (not at all for
  // an empty table).  When progress answers false (or throws) the build
  // stops and the tag is deleted again: it returns false (or throws what
  // progress threw) with the bags and the controlling order as before, and
  // no tag of that name in the bag -- a tag of that name the new one was to
  // replace was removed when the build began.  A bag created for the tag
  // stays, without it.  Returns true when the order was made.
  bool createOrder(const std::string& tag, const std::string& keyExpr, const OrderOptions& options,
                   const ProgressCallback& progress);
  // The full path of the order bag a name stands for.  A name without a
  // directory lies beside the table.  A name without an extension is the
  // existing file with the extension .mdx, in any case of its letters, or
  // else name.mdx (name.MDX when the table's extension has no lower-case
  // letter).  "" is the production index: the table's own name with that
  // extension, again as found on disk.  When the path is that of an open bag, the answer is that
  // bag's OrderInfo::bag, so that it compares equal with what orderInfo()
  // reports.  Nothing is opened or created.
  std::string bagPath(const std::string& name = "") const;
  // setOrder throws for a tag or position no open bag holds.
  void setOrder(const std::string& tag);  // "" = natural order
  void setOrder(uint32_t position);       // 0 = natural order
  void setOrder(const std::string& tag, const std::string& bag);  // the tag of that bag
  std::string order() const;              // controlling tag, "" = natural order
  uint32_t orderCount() const;  // the open orders over all bags, as the driver counts them
  std::string orderName(uint32_t position) const;  // "" for a position not open
  std::string orderKey(uint32_t position) const;   // key expression
  OrderInfo orderInfo(uint32_t position) const;    // 0 = the controlling order; position 0 when none
  std::vector<OrderInfo> orderList() const;        // every order, by position
  // The keys the order at position (from 1) holds; the driver walks its
  // entries to count them.
  uint32_t orderKeyCount(uint32_t position) const;
  // openBag throws for a bag that is missing or damaged (naming it);
  // deleteOrder for a tag no open bag holds.  closeBags passes over a bag
  // that is not open.
  void openBag(const std::string& bag);
  void closeBags(const std::string& bag = "");  // "" = every bag
  void deleteOrder(const std::string& tag);  // from the first open bag that holds it
  void deleteOrder(const std::string& tag, const std::string& bag);  // the tag of that open bag
  void reindex();  // rebuilds every open order; exclusive only (MDX 1123)
  // The index checker: every entry of every open order compared with the
  // table (missing, extra, duplicate and misordered entries, and damage to
  // the tags' trees); one line per fault, empty when all is well.  Throws
  // only when the checker cannot run (a closed table, a failed read).
  std::vector<std::string> checkOrders();
  // The table checker: the header against the file (the record count
  // against the file size, header and record length against the fields)
  // and, on a memo driver such as ZELTIX, the memo file (every memo's block
  // header and length, the free-block chain, no block held by two memos or
  // by a memo and the chain); one line per fault naming the file, empty
  // when all is well.  Reads only.
  std::vector<std::string> checkTable();
  // checkTable(), then checkOrders().
  std::vector<std::string> check();
  // Seeks key in the controlling order and goes to the first record with
  // it, or with last to the last one; a string shorter than the key is a
  // prefix.  Not found: the end of the file, or with soft the first record
  // with a greater key.  Returns found().  Pad a string to the key's length
  // to match whole keys only.  Without a controlling order nothing is
  // found.  Throws Error when the key's type does not match the order's
  // keys (the work area does not move), and on the DBF driver, which has no
  // orders.
  bool seek(const Value& key, bool soft = false, bool last = false);

  // Scopes limit the controlling order to a range of keys: moving, seeking,
  // keyCount(), keyPosition() and goToKeyPosition() see only the keys from
  // top (the first key shown; on a descending order the greatest) to
  // bottom, both included.  A character value shorter than the key stands
  // for every key that begins with it (top "B", bottom "C": "B" through
  // "CZZ", not "D").  Scopes belong to the order they were set for: setting
  // the order, opening, closing or creating one gives them up.
  //
  // setScope sets both sides; std::nullopt (or a nil Value) leaves that
  // end open.  It throws Error, with both sides as they were, when the
  // table is in record-number order (ZELTIX code 1152, naming the table;
  // the DBF driver refuses any value) or a value is not of the order's
  // key type (1120, naming the bag).
  void setScope(const std::optional<Value>& top, const std::optional<Value>& bottom);
  void clearScope();         // both sides open; never throws for a table that is open
  ScopeRange scope() const;  // the sides set on the controlling order, as they were given
  // Keys of the controlling order within its scopes; 0 in record-number
  // order.  The count walks the keys.  Throws Error when a shared bag
  // cannot be locked for reading or the tag is damaged (1112, naming the bag).
  uint32_t keyCount() const;
  // The current record's position (from 1) among those keys; keyCount() + 1
  // when the record has none there (the end of the file, a record outside
  // the scopes or left out by a FOR condition); 0 in record-number order.
  // Throws as keyCount() does.
  uint32_t keyPosition() const;
  // The current record's key in the controlling order, as the key
  // expression gives it; nil in record-number order.  Throws Error when the
  // key expression cannot be evaluated.
  Value keyValue() const;
  // Goes to the record of the n-th key (from 1) of the controlling order
  // within its scopes, as go() does (a filter or SET DELETED does not pass
  // it over), so that keyPosition() reads n back.  Returns true on a
  // record, false at the end of the file (n 0 or past the last key).
  // Throws Error in record-number order (ZELTIX 1152 naming the table; the
  // DBF driver's refusal) and as keyCount() does.
  bool goToKeyPosition(uint32_t n);

  // flush() writes the record buffer, the table header and every changed
  // page of the table and its open order bags to disk, an exclusive
  // table's index pages and headers included; close() does the same and
  // closes the table.  Both throw Error naming the file that cannot be
  // written.  An exclusive table keeps its index changes in memory until
  // one of them: when they cannot be written (1112, naming the bag and the
  // system's reason), the bag on disk keeps the index as last written,
  // which lacks the keys of the records changed since (REINDEX puts them
  // back).  An exclusive table's appended records wait in memory as well
  // and reach the file 64 KiB of them at a time, each run with the count
  // in the header, and at flush() and close(): a crash loses those not yet
  // written (the file holds exactly the records its header counts), and a
  // full disk shows when they are written, naming the table and the
  // records that could not be (those that fit are kept and counted).  A
  // shared table writes every append and commit at once.  A handle going
  // out of scope closes nothing: close the table, or closeAll(), to learn
  // of such a failure.
  void flush();
  // Closes the table and its bags and memo file; the area is free even when
  // the last write fails (which throws).
  void close();
  // Evaluates an expression in this work area.  Throws for an expression
  // that does not compile or fails (EXPR errors name the place).
  Value evaluate(const std::string& expr);

 private:
  uint32_t area_ = 0;    // work-area index, 0 = none
  uint64_t serial_ = 0;  // which opening of that area this handle names
};

/* 5. A loop over the records of a table:
**
**   for (zx::Record& rec : table.records("NAME", "AGE > 30"))
**     total += rec.get("PAY").number();
**
** The record numbers are taken in the order first, then visited by number,
** so a body that changes a key, deletes or appends still meets each record
** of the list once and no other.  The condition is tested when a record is
** reached, on its record as it is then.  The controlling order is walked
** within its scope.  The order given decides only the sequence: the
** controlling order, with its scope, is the table's own again before the
** first record is visited.  A loop that runs to its end leaves the table at
** the end of file; one left by break stays on its record.  The loop holds
** the runtime lock only within each call: to keep other threads off a
** handle they share for the whole loop, hold a RuntimeLock around it. */
class ZX_API Record {
 public:
  uint32_t recno() const noexcept { return recno_; }
  Table& table() noexcept { return table_; }
  // Each reads or writes record recno() in place (the table goes back to
  // it when the body moved the table); nothing is copied but the value.
  // They throw as Table::get and Table::put do.
  Value get(const std::string& field) const;
  Value get(uint32_t field) const;
  Value operator[](const std::string& field) const { return get(field); }
  void put(const std::string& field, const Value& value);
  void put(uint32_t field, const Value& value);
  bool deleted() const;

 private:
  friend class RecordRange;
  void here() const;       // goes back to recno_ when the table moved
  mutable Table table_;    // the table looped over
  uint32_t recno_ = 0;     // the record visited
};

class ZX_API RecordRange {
 public:
  class ZX_API iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = Record*;
    using reference = Record&;

    iterator() = default;
    Record& operator*() const { return range_->record_; }
    Record* operator->() const { return &range_->record_; }
    // Moves to the next listed record that holds the condition.  Throws
    // when the record cannot be read or the condition is not logical.
    iterator& operator++();
    bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }
    bool operator!=(const iterator& other) const noexcept { return at_ != other.at_; }

   private:
    friend class RecordRange;
    iterator(RecordRange* range, size_t at) : range_(range), at_(at) {}
    RecordRange* range_ = nullptr;  // the loop
    size_t at_ = 0;                 // index into the list; its size = the end
  };

  RecordRange(RecordRange&&) noexcept;
  RecordRange& operator=(RecordRange&&) noexcept;
  ~RecordRange();

  // The first listed record that holds the condition; call once.
  iterator begin();
  iterator end() noexcept { return iterator(this, listed_.size()); }
  size_t listed() const noexcept { return listed_.size(); }  // records in the list, before the condition

 private:
  friend class Table;
  struct Condition;  // the compiled FOR condition
  RecordRange(Table table, std::vector<uint32_t> listed, std::unique_ptr<Condition> condition);
  size_t settle(size_t at);  // the first index from at whose record holds the condition

  std::vector<uint32_t> listed_;          // record numbers in the order
  std::unique_ptr<Condition> condition_;  // nullptr = every record
  Record record_;                         // the record visited now
};

/* 6. The workspace. */
// Creates a table with those fields (and, on ZELTIX, a .dbt for memo
// fields).  Throws for a field that is not right (DBF 2006, with its number
// and name), a file of the table already there without options.replace
// (API 3011, see CreateOptions), a table open in a work area (API 3003), a
// driver that cannot be loaded (API 3006) and a file that cannot be created
// (DBF 2002); a failed create leaves the files as they were.
ZX_API void createTable(const std::string& path, const std::vector<FieldSpec>& fields,
                        const CreateOptions& options = {});
// Opens a table in the lowest free work area and selects it for this
// thread.  The driver may open order bags with it (ZELTIX: the production
// index); the table is in record order on its first record all the same.
// Throws for a missing or damaged file, an alias in use (API 3003) or not
// a name (3004), every area in use (3005), a driver that cannot be loaded
// (3006) and a table open exclusively elsewhere, or open elsewhere when
// this opening is exclusive (DBF 2001, "busy").
ZX_API Table openTable(const std::string& path, const OpenOptions& options = {});
// Selects an area for this thread.  Throws API 3002 for an alias no open
// table has, API 3010 for an area outside 1..1023; an area with no table
// may be selected.
ZX_API Table select(const std::string& alias);
ZX_API Table select(uint32_t area);
// This thread's selected table, when one is open there; none in a thread
// that selected nothing, and none when its table was closed.  Throws nothing.
ZX_API std::optional<Table> current();
ZX_API std::optional<Table> findTable(const std::string& alias);  // throws nothing
ZX_API std::vector<Table> tables();            // every open area, by number; throws nothing
// Closes every table (of every thread) and resets this thread's selection.
// Throws the first error of a close; every area is closed even so.
ZX_API void closeAll();
// Evaluates an expression in this thread's selected work area (with no
// table selected, expressions that use no field still work, on texts of a
// code page that holds their characters).  Throws for one that does not
// compile or fails.
ZX_API Value evaluate(const std::string& expr);
// The language-driver byte of tables in a Windows or DOS code page (1252,
// 1250, 1251, 437, 850, 852, 866, ...) for CreateOptions; 0 when this
// library cannot convert that code page.  Throws nothing.
ZX_API uint8_t languageDriverFor(int codePage);
// The code pages languageDriverFor knows, ascending.  Throws nothing.
ZX_API std::vector<int> codePages();
// Directory searched first for driver modules (ZELTIX.rdd) in place of
// the variable ZELTIX_DRIVER_PATH; then come the program's directory, the
// runtime's and its folder zeltix/.  "" goes back to the variable.  A
// driver built into the runtime is never sought.  Throws nothing.
ZX_API void setDriverDirectory(const std::string& dir);
// The library's version, "MAJOR.MINOR.PATCH".  Throws nothing.
ZX_API std::string version();

// Names an expression may use beside fields and the library's functions:
// the program's memory variables and functions of its own (a shell's
// variables and user functions).  The compiler asks for a name after its
// own: a field of the work area wins over a variable (written M->name or
// MEMVAR->name, the variable is meant), a library function over the
// program's function of a name it abbreviates.  Texts are UTF-8 both
// ways.  A member left empty stands for none.
struct ExpressionNames {
  // The value of the variable name (upper case), or none when there is no
  // such variable.  Asked as an expression is compiled, to know the name,
  // and each time it is evaluated.
  std::function<std::optional<Value>(const std::string& name)> variable;
  // Whether the program has a function name (upper case).
  std::function<bool(const std::string& name)> hasFunction;
  // Calls it with the arguments' values (at most 4); what it throws fails
  // the evaluation, its what() in the message.  Such a function may change
  // anything, so it counts as a function with effects: an index key or tag
  // condition that calls it is refused, and it runs only in the
  // evaluations the program asks for (evaluate(), Table::evaluate()), not
  // in a filter, a relation or a condition the driver evaluates as the
  // table moves, which fail with an error naming it.
  std::function<Value(const std::string& name, const std::vector<Value>& args)> call;
};
// The names of every expression compiled from now on, in every thread;
// an empty ExpressionNames removes them.  Throws nothing.
ZX_API void setExpressionNames(const ExpressionNames& names);

// Settings the drivers read, for the whole workspace (every thread).
enum class Setting : uint32_t {
  Exact = 1,          // logical, default false: SET EXACT, strings compare in full
  Deleted = 11,       // logical, default false: SET DELETED, deleted records are passed over
  AutoOpen = 104,     // logical, default true: a table opens with its production index
  LockTimeout = 200,  // whole number of milliseconds a refused lock is retried, default 5000
  // Settings of programs, which no driver reads: the shell keeps them here so
  // that SET() reads them in expressions, and the expressions read Decimals.
  DateFormat = 300,   // text, default "ISO": how the shell shows dates (SET DATE): ISO, ANSI,
                      // AMERICAN, BRITISH, FRENCH, GERMAN, ITALIAN, YMD, DMY or MDY
  Century = 301,      // logical, default false: SET CENTURY, four-digit years in those forms but ISO
  Decimals = 302,     // whole number 0 to 15, default 2: SET DECIMALS, the decimals of a quotient,
                      // a power or SQRT() at least
  Talk = 303,         // logical, default false: SET TALK, commands say what they did
  Console = 304,      // logical, default true: SET CONSOLE, output reaches the screen
  Near = 305,         // logical, default false: SET NEAR, a SEEK that misses stops at the next key
  Safety = 306,       // logical, default true: SET SAFETY, existing files are not overwritten
};
// Throws Error (API 3008) and keeps the old value when the value is not of
// the setting's kind: a logical, for LockTimeout a whole number from 0, for
// Decimals one from 0 to 15, for DateFormat one of its names (upper case).
ZX_API void setSetting(Setting which, const Value& value);
ZX_API Value setting(Setting which);  // throws nothing
// The same, typed.  setLockTimeout throws API 3008 for a negative time.
ZX_API void setExact(bool on);
ZX_API void setDeleted(bool on);
ZX_API void setAutoOpen(bool on);
ZX_API void setLockTimeout(std::chrono::milliseconds wait);

// Options, read when a table is opened.
enum class Option : uint32_t {
  // non-zero when a table is opened: its work area holds texts in Windows-1252 (the host's
  // conversion, for drivers that work in that set); the API's texts are UTF-8 either way
  ConvertText = 1,
};
ZX_API void setOption(Option which, int64_t value);  // throws nothing
ZX_API int64_t option(Option which);                 // throws nothing

// The same by number, for settings and options of other drivers.
// setSetting throws API 3008 when the runtime refuses the value.
ZX_API void setSetting(uint32_t number, const Value& value);
ZX_API Value setting(uint32_t number);
ZX_API void setOption(uint32_t number, int64_t value);
ZX_API int64_t option(uint32_t number);

/* 7. Threads.  Every call above holds the runtime's one lock while it runs.
** A RuntimeLock holds it for as long as it lives, so that a sequence of
** calls runs without another thread's calls between them:
**
**   { zx::RuntimeLock hold; t.append(); t.put("N", n); t.commit(); }
**
** Other threads' calls wait meanwhile, so hold it briefly, and never wait
** while holding it for another thread that calls the API (joining it, say):
** that thread cannot go on.  It nests, and throws nothing.  A lock that
** another work area of this program holds is not given up while a thread
** waits for it, since the holder cannot run meanwhile: the wait ends at the
** lock timeout (setLockTimeout). */
class ZX_API RuntimeLock {
 public:
  RuntimeLock();
  ~RuntimeLock();
  RuntimeLock(const RuntimeLock&) = delete;
  RuntimeLock& operator=(const RuntimeLock&) = delete;
};

}  // namespace zx

#endif
