/*
** Table files: creating a table from a field list, opening one (with every
** check that the header agrees with itself and with the file), closing,
** writing the 32-byte header, and the memo and structure-copy slots.
**
** Layout of this file:
**   1. field list checks and header image
**   2. header parsing and checks
**   3. filling the work area
**   4. CreateTable, OpenTable, CloseTable
**   5. WriteTableHeader
**   6. CreateMemo, OpenMemo, CloseMemo, CopyStructure
**   7. the header check of TableInfo's verify code
*/
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_bytes.h"
#include "runtime/dbf/dbf_internal.h"
#include "runtime/io_internal.h"

namespace zx::rt::dbf {

namespace {

/* 1. Field lists. */

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

uint32_t typeCode(char dbfType) {
  switch (dbfType) {
    case 'C': return FIELD_TYPE_CHARACTER;
    case 'N': case 'F': return FIELD_TYPE_NUMERIC;
    case 'D': return FIELD_TYPE_DATE;
    case 'L': return FIELD_TYPE_LOGICAL;
    case 'M': return FIELD_TYPE_MEMO;
    default: return 0;
  }
}

// Checks one requested field and turns it into a descriptor; "" or the problem.
std::string checkField(const FieldSpec& given, uint32_t number, FieldInfo* out) {
  size_t nameLength = strnlen(given.name, sizeof given.name);
  std::string name(given.name, nameLength);
  std::string label = "field " + std::to_string(number) + " (" + name + ")";
  if (nameLength == 0) return "field " + std::to_string(number) + " has no name";
  if (nameLength > DBF_MAX_NAME_LENGTH)
    return label + ": a name has at most " + std::to_string(DBF_MAX_NAME_LENGTH) + " characters";
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    return label + ": a name starts with a letter";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return label + ": a name holds only letters, digits and underscores";
  char type = static_cast<char>(std::toupper(static_cast<unsigned char>(given.dbfType)));
  uint32_t length = given.length;
  uint32_t decimals = given.decimals;
  switch (type) {
    case 'C':
      if (length < 1 || length > DBF_MAX_CHAR_LENGTH)
        return label + ": a C field has 1 to " + std::to_string(DBF_MAX_CHAR_LENGTH) +
               " characters, not " + std::to_string(length);
      if (decimals != 0) return label + ": a C field has no decimals";
      break;
    case 'N':
    case 'F':
      if (length < 1 || length > DBF_MAX_NUM_LENGTH)
        return label + ": an " + std::string(1, type) + " field has 1 to " +
               std::to_string(DBF_MAX_NUM_LENGTH) + " digits, not " + std::to_string(length);
      if (decimals > DBF_MAX_DECIMALS)
        return label + ": at most " + std::to_string(DBF_MAX_DECIMALS) + " decimals, not " +
               std::to_string(decimals);
      if (decimals > 0 && decimals + 2 > length)
        return label + ": " + std::to_string(decimals) + " decimals need a length of at least " +
               std::to_string(decimals + 2);
      break;
    case 'D':
    case 'L':
    case 'M': {
      uint32_t fixed = type == 'D' ? DBF_DATE_LENGTH : type == 'L' ? DBF_LOGICAL_LENGTH : DBF_MEMO_LENGTH;
      if (length == 0) length = fixed;
      if (length != fixed)
        return label + ": a " + std::string(1, type) + " field has length " +
               std::to_string(fixed) + ", not " + std::to_string(length);
      if (decimals != 0) return label + ": a " + std::string(1, type) + " field has no decimals";
      break;
    }
    default:
      return label + ": unknown field type '" + std::string(1, given.dbfType ? given.dbfType : '?') +
             "' (C, N, F, D, L or M)";
  }
  FieldInfo f{};
  std::string up = upper(name);
  std::memcpy(f.name, up.c_str(), up.size() + 1);
  f.dbfType = type;
  f.type = typeCode(type);
  f.length = length;
  f.decimals = decimals;
  *out = f;
  return "";
}

std::string checkFieldList(const FieldSpec* fieldDefs, uint32_t count, std::vector<FieldInfo>* out) {
  if (fieldDefs == nullptr || count == 0) return "a table needs at least one field";
  if (count > DBF_MAX_FIELDS)
    return std::to_string(count) + " fields requested; a table has at most " +
           std::to_string(DBF_MAX_FIELDS);
  uint32_t offset = 1;
  for (uint32_t i = 0; i < count; ++i) {
    FieldInfo f{};
    std::string problem = checkField(fieldDefs[i], i + 1, &f);
    if (!problem.empty()) return problem;
    for (const FieldInfo& g : *out)
      if (std::strcmp(g.name, f.name) == 0)
        return "field " + std::to_string(i + 1) + " (" + f.name + "): the name is already used";
    f.offset = offset;
    offset += f.length;
    out->push_back(f);
  }
  if (offset > DBF_MAX_RECORD_LENGTH)
    return "the record would be " + std::to_string(offset) + " bytes long; at most " +
           std::to_string(DBF_MAX_RECORD_LENGTH);
  return "";
}

// Today's date and the given counts, as every header write stores them.
void stampHeader(uint8_t* header, uint32_t recordCount, uint32_t headerLength, uint32_t recordLength) {
  int32_t y = 0, m = 0, d = 0;
  hs()->dateFromJulian(hs()->today(), &y, &m, &d);
  DbfStampHeader(header, y, m, d, recordCount, headerLength, recordLength);
}

// The whole header of a new, empty table followed by the end-of-file byte.
std::vector<uint8_t> headerImage(const std::vector<FieldInfo>& fields, uint8_t version,
                                 uint8_t languageDriver) {
  size_t headerLength = DBF_HEADER_SIZE + DBF_FIELD_DESC_SIZE * fields.size() + 1;
  std::vector<uint8_t> bytes(headerLength + 1, 0);
  uint32_t recordLength = 1;
  for (const FieldInfo& f : fields) recordLength += f.length;
  bytes[DBF_HDR_VERSION] = version;
  stampHeader(bytes.data(), 0, static_cast<uint32_t>(headerLength), recordLength);
  bytes[DBF_HDR_LANGUAGE] = languageDriver;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &bytes[DBF_HEADER_SIZE + i * DBF_FIELD_DESC_SIZE];
    std::memcpy(d + DBF_FLD_NAME, fields[i].name, std::strlen(fields[i].name));
    d[DBF_FLD_TYPE] = static_cast<uint8_t>(fields[i].dbfType);
    d[DBF_FLD_LENGTH] = static_cast<uint8_t>(fields[i].length);
    d[DBF_FLD_DECIMALS] = static_cast<uint8_t>(fields[i].decimals);
  }
  bytes[headerLength - 1] = DBF_HEADER_TERMINATOR;
  bytes[headerLength] = DBF_END_OF_FILE;
  return bytes;
}

/* 2. Parsing an existing header. */
struct Parsed {
  uint8_t header[DBF_HEADER_SIZE];    // bytes 0..31
  uint32_t headerLength;          // bytes before record 1
  uint32_t recordLength;          // bytes per record
  uint32_t recordCount;           // records the header counts
  std::vector<FieldInfo> fields;  // the descriptors
};

bool acceptedVersion(uint8_t v) {
  return v == DBF_VERSION_PLAIN || v == DBF_VERSION_III_MEMO || v == DBF_VERSION_IV_MEMO;
}

// The table kinds of other writers that a version byte names, "" for a
// byte that names none of them, so that a refusal says what the file is.
std::string foreignKind(uint8_t v) {
  switch (v) {
    case 0x02: case 0xFB: return "a FoxBASE table";
    case 0x04: case 0x8C: return "a dBASE 7 table";
    case 0x30: case 0x31: case 0x32: return "a Visual FoxPro table";
    case 0xF5: return "a FoxPro table with a memo file";
    default: return "";
  }
}

std::string hex(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// bytes holds the first min(header length, file size) bytes of the file.
std::string parseHeader(const std::vector<uint8_t>& bytes, uint64_t size, bool shared, Parsed* out) {
  if (size < DBF_HEADER_SIZE + DBF_FIELD_DESC_SIZE + 1)
    return "the file is " + std::to_string(size) + " bytes long, too short for a table header";
  std::memcpy(out->header, bytes.data(), DBF_HEADER_SIZE);
  uint8_t version = bytes[DBF_HDR_VERSION];
  if (!acceptedVersion(version)) {
    std::string kind = foreignKind(version);
    if (kind.empty())
      return "version byte " + hex(version) + " is not a dBASE III or IV table (0x03, 0x83, 0x8B)";
    return "version byte " + hex(version) + " marks " + kind +
           ", which is not read here: only dBASE III and IV tables are (0x03, 0x83, 0x8B); "
           "save it as a dBASE IV table in the program that wrote it";
  }
  out->recordCount = getLe32(&bytes[DBF_HDR_RECORD_COUNT]);
  out->headerLength = getLe16(&bytes[DBF_HDR_HEADER_LENGTH]);
  out->recordLength = getLe16(&bytes[DBF_HDR_RECORD_LENGTH]);
  if (out->headerLength < DBF_HEADER_SIZE + DBF_FIELD_DESC_SIZE + 1)
    return "header length " + std::to_string(out->headerLength) + " leaves no room for a field";
  if (out->headerLength > size)
    return "header length " + std::to_string(out->headerLength) + " exceeds the file size " +
           std::to_string(size);
  // Descriptors run until the terminator, which must lie inside the header.
  size_t pos = DBF_HEADER_SIZE;
  uint32_t offset = 1;
  while (true) {
    if (pos >= out->headerLength || pos >= bytes.size())
      return "no header terminator (0x0D) within the header length " +
             std::to_string(out->headerLength);
    if (bytes[pos] == DBF_HEADER_TERMINATOR) break;
    if (pos + DBF_FIELD_DESC_SIZE > out->headerLength - 1)
      return "no header terminator (0x0D) after field " + std::to_string(out->fields.size()) +
             " within the header length " + std::to_string(out->headerLength);
    if (out->fields.size() == DBF_MAX_FIELDS)
      return "more than " + std::to_string(DBF_MAX_FIELDS) + " field descriptors";
    const uint8_t* d = &bytes[pos];
    uint32_t number = static_cast<uint32_t>(out->fields.size() + 1);
    FieldInfo f{};
    size_t n = 0;
    while (n < DBF_MAX_NAME_LENGTH && d[DBF_FLD_NAME + n] != 0) {
      unsigned char c = d[DBF_FLD_NAME + n];
      if (c <= ' ' || c >= 0x7F)
        return "field " + std::to_string(number) + " has a name with byte " + hex(c);
      f.name[n] = static_cast<char>(std::toupper(c));
      ++n;
    }
    f.name[n] = 0;
    std::string label = "field " + std::to_string(number) + " (" + f.name + ")";
    if (n == 0) return "field " + std::to_string(number) + " has no name";
    f.dbfType = static_cast<char>(d[DBF_FLD_TYPE]);
    f.type = typeCode(f.dbfType);
    f.length = d[DBF_FLD_LENGTH];
    f.decimals = d[DBF_FLD_DECIMALS];
    if (f.type == 0) return label + ": unknown field type " + hex(d[DBF_FLD_TYPE]);
    bool ok = true;
    switch (f.dbfType) {
      case 'C': ok = f.length >= 1 && f.decimals == 0; break;
      case 'N':
      case 'F':
        ok = f.length >= 1 && f.length <= DBF_MAX_NUM_LENGTH && f.decimals <= DBF_MAX_DECIMALS_READ &&
             (f.decimals == 0 || f.decimals < f.length);
        break;
      case 'D': ok = f.length == DBF_DATE_LENGTH && f.decimals == 0; break;
      case 'L': ok = f.length == DBF_LOGICAL_LENGTH && f.decimals == 0; break;
      case 'M': ok = f.length == DBF_MEMO_LENGTH && f.decimals == 0; break;
    }
    if (!ok)
      return label + ": length " + std::to_string(f.length) + " with " +
             std::to_string(f.decimals) + " decimals is not valid for type " + f.dbfType;
    f.offset = offset;
    offset += f.length;
    out->fields.push_back(f);
    pos += DBF_FIELD_DESC_SIZE;
  }
  if (out->fields.empty()) return "the table has no fields";
  if (out->recordLength != offset)
    return "record length " + std::to_string(out->recordLength) +
           " does not match the fields, which need " + std::to_string(offset);
  uint64_t needed = out->headerLength + static_cast<uint64_t>(out->recordCount) * out->recordLength;
  // Another process may be between writing a record and its count: a shared
  // table counts what the file holds, as the count refresh does.
  if (needed > size && shared) {
    out->recordCount = static_cast<uint32_t>((size - out->headerLength) / out->recordLength);
    return "";
  }
  if (needed > size)
    return "the header counts " + std::to_string(out->recordCount) + " records but the file holds only " +
           std::to_string((size - out->headerLength) / out->recordLength);
  return "";
}

// Reads and parses the header of an open table file; "" or what is wrong.
// *fileSize (when given) receives the size the checks were made against.
std::string readHeader(int32_t handle, bool shared, Parsed* p, uint64_t* fileSizeOut) {
  // The header before the size: in a shared table others append, and the
  // file only grows between the two reads.
  std::vector<uint8_t> bytes(DBF_HEADER_SIZE, 0);
  bool whole = readAt(handle, 0, bytes.data(), DBF_HEADER_SIZE);
  int64_t size = fileSize(handle);
  if (size < 0) return "cannot find the file size";
  if (fileSizeOut) *fileSizeOut = static_cast<uint64_t>(size);
  if (static_cast<uint64_t>(size) < DBF_HEADER_SIZE || !whole)
    return "the file is " + std::to_string(size) + " bytes long, too short for a table header";
  uint64_t headerLength = getLe16(&bytes[DBF_HDR_HEADER_LENGTH]);
  uint64_t want = std::min<uint64_t>(headerLength, static_cast<uint64_t>(size));
  if (want > DBF_HEADER_SIZE) {
    std::vector<uint8_t> all(want);
    if (!readAt(handle, 0, all.data(), want)) return "cannot read the table header";
    std::memcpy(all.data(), bytes.data(), DBF_HEADER_SIZE);  // the count as read before the size
    bytes.swap(all);
  }
  return parseHeader(bytes, static_cast<uint64_t>(size), shared, p);
}

/* 3. Filling the work area. */
void fillArea(WorkArea* lpa, const Parsed& p, int32_t handle, const std::string& path,
              bool shared, bool readOnly) {
  DbfState* st = state(lpa);
  st->path = path;
  st->fields = p.fields;
  st->record.assign(p.recordLength, ' ');
  st->raw.assign(p.recordLength, ' ');
  st->loaded.assign(p.recordLength, ' ');
  st->snapshotValid = false;
  st->modified = false;
  std::memcpy(st->diskHeader, p.header, DBF_HEADER_SIZE);
  lpa->tableHandle = handle;
  lpa->memoHandle = 0;
  lpa->fieldCount = static_cast<uint32_t>(st->fields.size());
  lpa->fields = st->fields.data();
  lpa->headerLength = p.headerLength;
  lpa->recordLength = p.recordLength;
  lpa->recordCount = p.recordCount;
  st->diskCount = p.recordCount;
  st->windowCount = 0;
  lpa->recordBuffer = st->record.data();
  lpa->tableName = hs()->symbolFromText(path.c_str());
  lpa->memoName = nullptr;
  lpa->fShared = shared ? 1 : 0;
  lpa->fReadOnly = readOnly ? 1 : 0;
  lpa->fFileLock = lpa->fHeaderLock = 0;
  lpa->fHeaderDirty = 0;
  lpa->fHasMemo = 0;
  for (const FieldInfo& f : st->fields)
    if (f.type == FIELD_TYPE_MEMO) lpa->fHasMemo = 1;
  if (p.header[DBF_HDR_VERSION] & DBF_VERSION_MEMO_BIT) lpa->fHasMemo = 1;
  st->convert = hs()->readOption(HOST_OPTION_CONVERT) != 0;
  lpa->fNoConversion = st->convert ? 0 : 1;
  std::memcpy(lpa->tableHeader, p.header, DBF_HEADER_SIZE);
  lpa->fHotBuffer = lpa->fNewRecord = 0;
  lpa->lpdbriPending = nullptr;
  // An exclusive table's changed records wait in the page cache, which
  // then writes them by position and never half a record (writeRecord).
  if (!shared && !readOnly) io::cacheSetRecords(handle, p.headerLength, p.recordLength);
}

std::string defaultAlias(const std::string& path) {
  PathParts parts{};
  std::string name;
  if (hs()->splitPath(path.c_str(), &parts) == 0) name = parts.name;
  std::string alias;
  for (char c : name) alias += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return upper(alias);
}

void closeHandles(WorkArea* lpa) {
  if (lpa->memoHandle > 0) {
    hs()->flushPages(lpa->memoHandle, 1);
    hs()->dropPages(lpa->memoHandle);
    hs()->closeFile(lpa->memoHandle);
  }
  if (lpa->tableHandle > 0) {
    hs()->flushPages(lpa->tableHandle, 1);
    hs()->dropPages(lpa->tableHandle);
    hs()->closeFile(lpa->tableHandle);
  }
  lpa->memoHandle = 0;
  lpa->tableHandle = 0;
}

// Leaves the work area as InitArea left it.
void resetArea(WorkArea* lpa) {
  DbfState* st = state(lpa);
  lpa->fieldCount = 0;
  lpa->fields = nullptr;
  lpa->recordBuffer = nullptr;
  lpa->headerLength = lpa->recordLength = lpa->recordCount = 0;
  lpa->recno = 0;
  lpa->fRecordExists = lpa->fNewRecord = lpa->fBufferLoaded = 0;
  lpa->fDeleted = lpa->fHotBuffer = 0;
  lpa->fTop = lpa->fBottom = lpa->fBof = lpa->fEof = lpa->fFound = 0;
  lpa->lpdbriPending = nullptr;
  lpa->tableName = lpa->memoName = nullptr;
  lpa->fShared = lpa->fReadOnly = lpa->fHeaderDirty = lpa->fHasMemo = 0;
  std::memset(lpa->tableHeader, 0, sizeof lpa->tableHeader);
  if (st != nullptr) *st = DbfState();
}

std::string memoPathFor(const std::string& tablePath) {
  PathParts parts{};
  if (hs()->splitPath(tablePath.c_str(), &parts) != 0) return tablePath + ".dbt";
  bool lower = false;
  for (const char* c = parts.ext; *c; ++c)
    if (std::islower(static_cast<unsigned char>(*c))) lower = true;
  return std::string(parts.drive) + parts.dir + parts.name + (lower ? ".dbt" : ".DBT");
}

}  // namespace

/* 4. Create, open, close. */

int32_t createFile(WorkArea* lpa, CreateTableRequest* req, bool withMemoFile) {
  std::vector<FieldInfo> fields;
  std::string problem = checkFieldList(req->fields, req->fieldCount, &fields);
  std::string name(req->fileName, strnlen(req->fileName, sizeof req->fileName));
  if (!problem.empty())
    return raiseError(lpa, "DBF", DBF_ERR_FIELD_DEF, 0, name, name + ": " + problem);
  if (isOpen(lpa)) return raise(lpa, DBF_ERR_ARGUMENT, "the work area already has a table open");
  bool hasMemo = false;
  for (const FieldInfo& f : fields) hasMemo = hasMemo || f.type == FIELD_TYPE_MEMO;
  // Without a request the byte names the set the texts will be stored in.
  uint8_t language = req->languageDriver ? req->languageDriver
                     : hs()->readOption(HOST_OPTION_CONVERT) != 0 ? DBF_LANGUAGE_DEFAULT
                                                                  : DBF_LANGUAGE_ANSI;
  ErrorInfo e{};
  char tried[HOST_PATH_MAX] = {0};
  int32_t handle = hs()->openFile(name.c_str(), ".dbf",
                                  HOST_OPEN_CREATE | HOST_OPEN_READWRITE | HOST_OPEN_EXCLUSIVE,
                                  &e, tried);
  std::string path = tried[0] ? tried : name;
  if (handle <= 0)
    return raiseError(lpa, "DBF", DBF_ERR_CREATE, 21, path,
                      path + ": cannot create the table: " + std::strerror(static_cast<int>(e.systemCode)),
                      e.systemCode);
  std::vector<uint8_t> image =
      headerImage(fields, hasMemo ? DBF_VERSION_III_MEMO : DBF_VERSION_PLAIN, language);
  if (!writeAt(handle, 0, image.data(), image.size())) {
    int err = lastSystemError();
    hs()->closeFile(handle);
    std::remove(path.c_str());
    return raiseError(lpa, "DBF", DBF_ERR_WRITE, 0, path,
                      path + ": cannot write the new table header", static_cast<uint32_t>(err));
  }
  Parsed p{};
  std::memcpy(p.header, image.data(), DBF_HEADER_SIZE);
  p.headerLength = static_cast<uint32_t>(image.size() - 1);
  p.recordLength = 1;
  for (const FieldInfo& f : fields) p.recordLength += f.length;
  p.recordCount = 0;
  p.fields = fields;
  fillArea(lpa, p, handle, path, false, false);
  // A create that fails leaves no files behind: the table, and the memo
  // file once it was made.
  auto undo = [&](int32_t r, bool memoMade) {
    std::string memoPath = lpa->memoName != nullptr && *hs()->symbolText(lpa->memoName)
                               ? hs()->symbolText(lpa->memoName)
                               : memoPathFor(path);
    closeHandles(lpa);
    resetArea(lpa);
    std::remove(path.c_str());
    if (memoMade) std::remove(memoPath.c_str());
    return r;
  };
  bool memoMade = false;
  if (hasMemo && withMemoFile) {
    int32_t r = SELF_CreateMemo(lpa, req);
    // A stacked driver names its memo file once it has made it, also when
    // it fails after that (its header could not be written).
    if (r != 0) return undo(r, lpa->memoName != nullptr && *hs()->symbolText(lpa->memoName));
    memoMade = true;
  }
  if (lpa->fHeaderDirty) {
    int32_t r = writeHeaderNow(lpa);
    if (r != 0) return undo(r, memoMade);
  }
  return goTo(lpa, 0);
}

int32_t dbfCreateTable(WorkArea* lpa, CreateTableRequest* req) {
  if (req == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "CreateTable without a request");
  return createFile(lpa, req, true);
}

int32_t dbfOpenTable(WorkArea* lpa, OpenRequest* req) {
  if (req == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "OpenTable without a request");
  if (isOpen(lpa)) return raise(lpa, DBF_ERR_ARGUMENT, "the work area already has a table open");
  std::string name(req->fileName, strnlen(req->fileName, sizeof req->fileName));
  uint32_t mode = (req->shared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE) |
                  (req->readOnly ? 0u : HOST_OPEN_READWRITE);
  ErrorInfo e{};
  char tried[HOST_PATH_MAX] = {0};
  int32_t handle = hs()->openFile(name.c_str(), ".dbf", mode, &e, tried);
  std::string path = tried[0] ? tried : name;
  if (handle <= 0)
    return raiseError(lpa, "DBF", DBF_ERR_OPEN, 21, path,
                      path + ": cannot open the table: " + std::strerror(static_cast<int>(e.systemCode)),
                      e.systemCode);
  Parsed p{};
  std::string problem = readHeader(handle, req->shared != 0, &p, nullptr);
  if (!problem.empty()) {
    hs()->closeFile(handle);
    return raiseError(lpa, "DBF", DBF_ERR_HEADER, 0, path, path + ": " + problem);
  }
  fillArea(lpa, p, handle, path, req->shared != 0, req->readOnly != 0);
  DbfState* st = state(lpa);
  st->alias = req->alias ? hs()->symbolText(req->alias) : defaultAlias(path);
  lpa->alias = hs()->symbolFromText(st->alias.c_str());
  int32_t r = SELF_OpenMemo(lpa, req);
  if (r != 0) {
    closeHandles(lpa);
    resetArea(lpa);
    return r;
  }
  return goTo(lpa, lpa->recordCount > 0 ? 1 : 0);
}

int32_t dbfCloseTable(WorkArea* lpa) {
  DbfState* st = state(lpa);
  if (st == nullptr) return 0;
  int32_t result = 0;
  if (lpa->tableHandle > 0 && !lpa->fReadOnly) {
    result = SELF_CommitRecord(lpa);
    if (lpa->fHeaderDirty || st->modified ||
        std::memcmp(lpa->tableHeader, st->diskHeader, DBF_HEADER_SIZE) != 0) {
      int32_t r = writeHeaderNow(lpa);
      if (result == 0) result = r;
    }
    // Changed records waiting in the page cache: closing drops the pages.
    int32_t r = writeCachedRecords(lpa);
    if (result == 0) result = r;
  }
  dbfClearRelations(lpa);
  dbfClearFilter(lpa);
  if (lpa->tableHandle > 0) releaseAllLocks(lpa);
  closeHandles(lpa);
  resetArea(lpa);
  return result;
}

/* 5. The header write. */
int32_t dbfWriteTableHeader(WorkArea* lpa) {
  if (!isOpen(lpa)) return 0;
  if (lpa->fReadOnly) return raise(lpa, DBF_ERR_READONLY, "the table is open read-only; its header is not written");
  uint8_t* h = lpa->tableHeader;
  stampHeader(h, lpa->recordCount, lpa->headerLength, lpa->recordLength);
  if (!writeAt(lpa->tableHandle, 0, h, DBF_HEADER_SIZE))
    return raise(lpa, DBF_ERR_WRITE, "cannot write the table header", 0,
                 static_cast<uint32_t>(lastSystemError()));
  std::memcpy(state(lpa)->diskHeader, h, DBF_HEADER_SIZE);
  lpa->fHeaderDirty = 0;
  return 0;
}

/* 6. Memo slots.  The DBF driver keeps no memo texts: a stacked memo driver
** replaces these.  CreateMemo still writes an empty dBASE III memo file, so
** that other dBASE readers find the file the header announces. */
int32_t dbfCreateMemo(WorkArea* lpa, CreateTableRequest*) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  std::string memoPath = memoPathFor(state(lpa)->path);
  ErrorInfo e{};
  char tried[HOST_PATH_MAX] = {0};
  int32_t handle = hs()->openFile(memoPath.c_str(), "",
                                  HOST_OPEN_CREATE | HOST_OPEN_READWRITE | HOST_OPEN_EXCLUSIVE,
                                  &e, tried);
  if (handle <= 0)
    return raiseError(lpa, "DBF", DBF_ERR_CREATE, 21, memoPath,
                      memoPath + ": cannot create the memo file: " +
                          std::strerror(static_cast<int>(e.systemCode)),
                      e.systemCode);
  // dBASE III memo header: the next free block (1), the rest of block 0 zero.
  uint8_t block[512] = {0};
  putLe32(block, 1);
  bool ok = writeAt(handle, 0, block, sizeof block);
  hs()->closeFile(handle);
  if (!ok) {
    std::remove(memoPath.c_str());
    return raiseError(lpa, "DBF", DBF_ERR_WRITE, 0, memoPath, memoPath + ": cannot write the memo file");
  }
  lpa->tableHeader[DBF_HDR_VERSION] |= DBF_VERSION_MEMO_BIT;
  lpa->fHeaderDirty = 1;
  return 0;
}

int32_t dbfOpenMemo(WorkArea* lpa, OpenRequest*) {
  if (lpa->tableHeader[DBF_HDR_VERSION] & DBF_VERSION_MEMO_BIT) lpa->fHasMemo = 1;
  return 0;
}

int32_t dbfCloseMemo(WorkArea* lpa) {
  if (lpa->memoHandle > 0) {
    hs()->flushPages(lpa->memoHandle, 1);
    hs()->dropPages(lpa->memoHandle);
    hs()->closeFile(lpa->memoHandle);
  }
  lpa->memoHandle = 0;
  return 0;
}

std::vector<FieldSpec> fieldDefsOf(WorkArea* lpa) {
  std::vector<FieldSpec> fieldDefs;
  for (uint32_t i = 0; i < lpa->fieldCount; ++i) {
    FieldSpec s{};
    std::memcpy(s.name, lpa->fields[i].name, sizeof s.name);
    s.dbfType = lpa->fields[i].dbfType;
    s.length = lpa->fields[i].length;
    s.decimals = lpa->fields[i].decimals;
    fieldDefs.push_back(s);
  }
  return fieldDefs;
}

int32_t dbfCopyStructure(WorkArea* lpa, CreateTableRequest* req) {
  if (req == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "CopyStructure without a request");
  if (isOpen(lpa) && sameFile(std::string(req->fileName, strnlen(req->fileName, sizeof req->fileName)), state(lpa)->path))
    return raise(lpa, DBF_ERR_ARGUMENT, "the structure cannot be copied onto the table itself");
  CreateTableRequest copy = *req;
  std::vector<FieldSpec> fieldDefs;
  if (copy.fields == nullptr) {
    if (!isOpen(lpa)) return raiseNotOpen(lpa);
    fieldDefs = fieldDefsOf(lpa);
    copy.fields = fieldDefs.data();
    copy.fieldCount = static_cast<uint32_t>(fieldDefs.size());
    if (copy.languageDriver == 0) copy.languageDriver = lpa->tableHeader[DBF_HDR_LANGUAGE];
  }
  // A private work area on the DBF driver alone writes the new files.
  WorkArea scratch{};
  scratch.methods = const_cast<RddMethod*>(methodTable());
  dbfInitArea(&scratch);
  int32_t r = dbfCreateTable(&scratch, &copy);
  int32_t c = dbfCloseTable(&scratch);
  dbfFreeArea(&scratch);
  return r != 0 ? r : c;
}

/* 7. The header check: the header as the file holds it now, against the
** file as it is now, with the checks of an exclusive open (a shared open
** takes a count the file cannot hold for a writer still busy, and reads
** only what the file holds).  Whole records after the counted ones are a
** fault too: the next append would overwrite them.  An append writes its
** record before the count, so a count that moves while the file is read
** is read again. */
std::string verifyTableHeader(WorkArea* lpa) {
  if (!isOpen(lpa)) return "";
  std::string file = tablePath(lpa);
  Parsed p{};
  uint64_t size = 0;
  std::string problem;
  for (int attempt = 0; attempt < 3; ++attempt) {
    problem = readHeader(lpa->tableHandle, false, &p, &size);
    uint8_t count[4];
    if (!problem.empty() || !readAt(lpa->tableHandle, DBF_HDR_RECORD_COUNT, count, sizeof count) ||
        getLe32(count) == p.recordCount)
      break;
  }
  if (problem.empty()) {
    uint64_t held = (size - p.headerLength) / p.recordLength;
    if (held > p.recordCount)
      problem = "the header counts " + std::to_string(p.recordCount) + " records but the file holds " +
                std::to_string(held) + " whole records; those after record " +
                std::to_string(p.recordCount) + " are lost to every reader";
  }
  return problem.empty() ? "" : file + ": " + problem + "\n";
}

}  // namespace zx::rt::dbf
