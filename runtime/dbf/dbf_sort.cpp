/*
** SortTable: copies the visible records (filter, deleted setting and an
** optional FOR condition; or only the records the request lists) to a new
** table in the order of one or more key expressions, each ascending or
** descending, equal keys in record-number order.  The keys are compiled
** and evaluated through the work area, so fields of related work areas and
** a stacked driver's memo fields work in them.  Records are copied byte for
** byte; a memo file is copied whole, so the block numbers stay valid.
**
** Layout: keys, the memo copy, SortTable.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/charset.h"
#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_bytes.h"
#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

namespace {

// The value of one key expression for one record.
struct KeyPart {
  uint32_t type;     // ITEM_* of the key (numbers as ITEM_FLOAT)
  std::string text;  // strings
  double number;     // numbers, dates (Julian), logicals
};

struct SortKey {
  std::vector<KeyPart> parts;  // one per key expression, the first first
  uint32_t recno;              // source record
};

// One key expression of the request, compiled.
struct KeyBlock {
  std::string text;     // as written, for messages
  bool descending;      // largest first
  Item block;           // compiled
};

bool keyFrom(const Item& v, KeyPart* out) {
  out->number = 0;
  switch (v.type) {
    case ITEM_STRING:
      out->type = ITEM_STRING;
      out->text.assign(hs()->stringText(&v), hs()->stringValueLength(&v));
      return true;
    case ITEM_INTEGER: case ITEM_LONG:
      out->type = ITEM_FLOAT;
      out->number = static_cast<double>(v.v.l);
      return true;
    case ITEM_FLOAT:
      out->type = ITEM_FLOAT;
      out->number = v.v.d;
      return true;
    case ITEM_DATE: case ITEM_LOGICAL:
      out->type = v.type;
      out->number = static_cast<double>(v.v.l);
      return true;
    default:
      return false;
  }
}

int compareParts(const KeyPart& a, const KeyPart& b) {
  if (a.type == ITEM_STRING) {
    size_t n = std::min(a.text.size(), b.text.size());
    int c = n ? hs()->compareBytes(a.text.data(), b.text.data(), n) : 0;
    if (c != 0) return c;
    return a.text.size() < b.text.size() ? -1 : a.text.size() > b.text.size() ? 1 : 0;
  }
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

std::string memoPathOf(const std::string& tablePath) {
  PathParts parts{};
  if (hs()->splitPath(tablePath.c_str(), &parts) != 0) return tablePath + ".dbt";
  std::string base = std::string(parts.drive) + parts.dir + parts.name;
  bool lower = false;
  for (const char* c = parts.ext; *c; ++c) lower = lower || std::islower(static_cast<unsigned char>(*c));
  return base + (lower ? ".dbt" : ".DBT");
}

// The memo file of the source table, when one exists on disk.
std::string sourceMemo(WorkArea* lpa) {
  if (lpa->memoName != nullptr && *hs()->symbolText(lpa->memoName)) return hs()->symbolText(lpa->memoName);
  std::string path = state(lpa)->path;
  PathParts parts{};
  if (hs()->splitPath(path.c_str(), &parts) != 0) return "";
  std::string base = std::string(parts.drive) + parts.dir + parts.name;
  std::error_code ec;
  for (const char* ext : {".dbt", ".DBT"})
    if (std::filesystem::exists(base + ext, ec)) return base + ext;
  return "";
}

}  // namespace

int32_t dbfSortTable(WorkArea* lpa, SortRequest* req) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (req == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "SortTable without a request");
  int32_t r = SELF_CommitRecord(lpa);
  if (r == 0) r = flushPending(lpa);  // the records are read from the file
  if (r != 0) return r;
  std::string target(req->fileName, strnlen(req->fileName, sizeof req->fileName));
  std::string keyText(req->keyExpr, strnlen(req->keyExpr, sizeof req->keyExpr));
  if (target.empty()) return raise(lpa, DBF_ERR_ARGUMENT, "sort: no target table named");
  if (sameFile(target, state(lpa)->path))
    return raise(lpa, DBF_ERR_ARGUMENT, "sort: the target " + target + " is the table itself");
  std::vector<KeyBlock> blocks;
  blocks.push_back({keyText, req->descending != 0, Item{}});
  if (req->moreKeys != nullptr)
    for (uint32_t i = 0; i < req->moreKeyCount; ++i) {
      const SortKeyRequest& k = req->moreKeys[i];
      blocks.push_back({std::string(k.keyExpr, strnlen(k.keyExpr, sizeof k.keyExpr)), k.descending != 0, Item{}});
    }
  auto releaseBlocks = [&blocks]() {
    for (KeyBlock& b : blocks)
      if (b.block.type != ITEM_NONE) hs()->releaseValue(&b.block);
  };
  for (KeyBlock& b : blocks) {
    if (b.text.empty()) r = raise(lpa, DBF_ERR_ARGUMENT, "sort: a key expression is empty");
    else r = SELF_CompileText(lpa, b.text.c_str());
    if (r != 0) {
      releaseBlocks();
      return r;
    }
    hs()->copyValue(&b.block, &lpa->compiled);
  }
  uint32_t saved = lpa->recno;
  bool hasFor = req->forBlock.type == ITEM_BLOCK || req->forBlock.type == ITEM_NATIVE;
  bool listed = req->records != nullptr;
  uint32_t candidates = listed ? req->recordCount : lpa->recordCount;

  std::vector<SortKey> keys;
  for (uint32_t i = 0; i < candidates && r == 0; ++i) {
    uint32_t recno = listed ? req->records[i] : i + 1;
    if (recno < 1 || recno > lpa->recordCount) {
      r = raise(lpa, DBF_ERR_ARGUMENT, "sort: record " + std::to_string(recno) + " does not exist; the table has " +
                                           std::to_string(lpa->recordCount));
      break;
    }
    if ((r = SELF_MoveToRecord(lpa, recno)) != 0) break;
    bool hidden = isHiddenRecord(lpa, &r);
    if (r != 0 || hidden) continue;
    if (hasFor) {
      if ((r = SELF_EvaluateBlock(lpa, &req->forBlock)) != 0) break;
      if (lpa->result.value.type != ITEM_LOGICAL) {
        r = raise(lpa, DBF_ERR_EXPR_TYPE, "sort: the FOR condition does not give a logical value");
        break;
      }
      if (!lpa->result.value.v.l) continue;
    }
    SortKey k{};
    k.recno = recno;
    for (size_t b = 0; b < blocks.size() && r == 0; ++b) {
      if ((r = SELF_EvaluateBlock(lpa, &blocks[b].block)) != 0) break;
      KeyPart part{};
      if (!keyFrom(lpa->result.value, &part) || (!keys.empty() && part.type != keys.front().parts[b].type))
        r = raise(lpa, DBF_ERR_EXPR_TYPE, "sort: the key \"" + blocks[b].text +
                                              "\" gives a value that cannot be ordered with the others at record " +
                                              std::to_string(recno));
      else
        k.parts.push_back(std::move(part));
    }
    if (r == 0) keys.push_back(std::move(k));
  }
  std::vector<bool> descending;
  for (const KeyBlock& b : blocks) descending.push_back(b.descending);
  releaseBlocks();
  if (r != 0) {
    SELF_MoveToRecord(lpa, saved);
    return r;
  }
  std::stable_sort(keys.begin(), keys.end(), [&descending](const SortKey& a, const SortKey& b) {
    for (size_t i = 0; i < a.parts.size(); ++i) {
      int c = compareParts(a.parts[i], b.parts[i]);
      if (c != 0) return descending[i] ? c > 0 : c < 0;
    }
    return false;
  });

  // The new table, written through a private work area on this driver alone.
  std::vector<FieldSpec> fieldDefs = fieldDefsOf(lpa);
  CreateTableRequest creq{};
  std::memcpy(creq.fileName, req->fileName, sizeof creq.fileName);
  creq.fields = fieldDefs.data();
  creq.fieldCount = static_cast<uint32_t>(fieldDefs.size());
  // The records keep their bytes, so the copy keeps the code page they are
  // read in: a source that marks none (read as code page 437) gives a copy
  // marked with that page, not the byte a new table gets by default.
  uint8_t language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  creq.languageDriver = language != 0 ? language : languageDriverOf(tableCodePage(0));
  WorkArea out{};
  out.methods = const_cast<RddMethod*>(methodTable());
  dbfInitArea(&out);
  if ((r = dbfCreateTable(&out, &creq)) != 0) {
    dbfFreeArea(&out);
    SELF_MoveToRecord(lpa, saved);
    return r;
  }
  bool memoMade = false;  // the new table has a memo file of its own
  for (const FieldSpec& f : fieldDefs) memoMade = memoMade || f.dbfType == 'M';
  std::vector<uint8_t> raw(lpa->recordLength);
  uint32_t written = 0;
  for (const SortKey& k : keys) {
    if (!readAt(lpa->tableHandle, recordPosition(lpa, k.recno), raw.data(), raw.size())) {
      r = raise(lpa, DBF_ERR_READ, "sort: record " + std::to_string(k.recno) + " cannot be read", 23);
      break;
    }
    ++written;
    if (!writeAt(out.tableHandle, recordPosition(&out, written), raw.data(), raw.size())) {
      r = raise(&out, DBF_ERR_WRITE, "sort: record " + std::to_string(written) + " cannot be written");
      break;
    }
  }
  if (r == 0) {
    uint8_t eof = DBF_END_OF_FILE;
    out.recordCount = written;
    state(&out)->diskCount = written;  // written directly, none waits in a window
    if (!writeAt(out.tableHandle, recordPosition(&out, written + 1), &eof, 1))
      r = raise(&out, DBF_ERR_WRITE, "sort: the end of the table cannot be written");
  }
  // Memo texts: the source's memo file, whole, under the target's memo name.
  if (r == 0 && lpa->fHasMemo) {
    std::string from = sourceMemo(lpa);
    if (!from.empty()) {
      if (lpa->memoHandle > 0) hs()->flushPages(lpa->memoHandle, 1);
      std::error_code ec;
      std::string to = memoPathOf(state(&out)->path);
      memoMade = true;
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec)
        r = raise(&out, DBF_ERR_WRITE, "sort: the memo file " + from + " cannot be copied to " + to + ": " + ec.message());
      else
        out.tableHeader[DBF_HDR_VERSION] = lpa->tableHeader[DBF_HDR_VERSION];
    }
  }
  out.tableHeader[DBF_HDR_PRODUCTION] = 0;  // the copy has no index of its own yet
  state(&out)->modified = true;
  std::string written_path = state(&out)->path;
  int32_t c = dbfCloseTable(&out);
  dbfFreeArea(&out);
  if (r != 0 || c != 0) {  // a failed sort leaves no new files
    std::error_code ec;
    std::filesystem::remove(written_path, ec);
    if (memoMade) std::filesystem::remove(memoPathOf(written_path), ec);
  }
  int32_t back = SELF_MoveToRecord(lpa, saved);
  return r != 0 ? r : c != 0 ? c : back;
}

}  // namespace zx::rt::dbf
