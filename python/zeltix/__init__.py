"""dBASE IV tables (.dbf) with live .mdx indexes and .dbt memos.

    import zeltix
    with zeltix.open("people.dbf") as t:
        for rec in t:
            print(rec.recno, rec["NAME"])

The guide is docs/python.md.  Every change is written through the library's
driver, so the table's production index and every open order bag follow it,
and other programs that share the table through dBASE IV locks see it.

Layout: errors, records, tables (opening, records, orders, locks, data
frames), creating, CSV.
"""

import atexit as _atexit
import builtins as _builtins
import collections as _collections
import csv as _csv
import datetime as _datetime
import os as _os
import re as _re
import tempfile as _tempfile
import threading as _threading
import weakref as _weakref
from collections.abc import Mapping as _Mapping

from .errors import DamagedError, Error, LockedError, NotFoundError, TextError, WrongTypeError
from . import _zeltix

__all__ = [
    "open", "create", "from_csv", "Table", "Record", "Field", "OrderInfo",
    "Error", "LockedError", "NotFoundError", "DamagedError", "WrongTypeError", "TextError",
    "set_deleted", "set_exact", "version", "code_pages",
]

_CHUNK = 512  # records read from the table per call while iterating

Field = _collections.namedtuple("Field", "name type length decimals")
Field.__doc__ = "A field of a table: name (upper case), type ('C', 'N', 'F', 'D', 'L', 'M'), length, decimals."

OrderInfo = _collections.namedtuple(
    "OrderInfo", "position tag key for_ bag keys unique descending production")
OrderInfo.__doc__ = ("An open order: its position (from 1), tag, key expression, FOR condition ('' = every "
                     "record), bag (full path), keys (the count the order holds now), unique, descending and "
                     "production (its bag is the table's production index).")


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _zeltix.version()


def code_pages():
    """The code pages a table may be created in (create's codepage=)."""
    return list(_zeltix.code_pages())


def set_deleted(on):
    """SET DELETED for the whole process: iteration and seeks pass over deleted records."""
    _zeltix.set_deleted(bool(on))


def set_exact(on):
    """SET EXACT for the whole process: strings compare in full."""
    _zeltix.set_exact(bool(on))


# Tables still open when the interpreter exits are closed, so that an
# exclusive table's index changes kept in memory reach the disk.
_open_tables = _weakref.WeakSet()
_open_lock = _threading.Lock()


@_atexit.register
def _close_open_tables():
    with _open_lock:
        tables = list(_open_tables)
    for t in tables:
        try:
            t.close()
        except Error:
            pass


class Record(_Mapping):
    """One record as it was read: a mapping of field name to value, in the
    table's field order, with its record number and delete flag.

    rec["NAME"], rec["name"] and rec.NAME read a field; dict(rec) copies
    them.  Assigning (rec["NAME"] = v, rec.NAME = v) or rec.update(...)
    writes the record at once and reads it back.
    """

    __slots__ = ("_table", "_values", "recno", "deleted")

    def __init__(self, table, recno, deleted, values):
        object.__setattr__(self, "_table", table)
        object.__setattr__(self, "_values", values)
        object.__setattr__(self, "recno", recno)
        object.__setattr__(self, "deleted", deleted)

    def _position(self, name):
        index = self._table._index
        at = index.get(name)
        if at is None and isinstance(name, str):
            at = index.get(name.upper())
        if at is None:
            raise KeyError(f"{self._table.path} has no field {name!r}")
        return at

    def __getitem__(self, name):
        return self._values[self._position(name)]

    def __iter__(self):
        return iter(self._table._names)

    def __len__(self):
        return len(self._values)

    def __contains__(self, name):
        try:
            self._position(name)
        except KeyError:
            return False
        return True

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._values[self._position(name)]
        except KeyError:
            raise AttributeError(f"{self._table.path} has no field {name!r}") from None

    def __setattr__(self, name, value):
        if name in Record.__slots__:
            raise AttributeError(f"{name} of a record cannot be set")
        if name not in self:
            raise AttributeError(f"{self._table.path} has no field {name!r}")
        self.update({name: value})

    def __setitem__(self, name, value):
        self._position(name)
        self.update({name: value})

    def update(self, values=None, **fields):
        """Writes the fields given (a mapping, keywords or both) to this record."""
        fresh = self._table.update(self.recno, values, **fields)
        object.__setattr__(self, "_values", fresh._values)
        object.__setattr__(self, "deleted", fresh.deleted)

    def delete(self):
        """Marks this record deleted."""
        self._table.delete(self.recno)
        object.__setattr__(self, "deleted", True)

    def recall(self):
        """Takes this record's delete mark back."""
        self._table.recall(self.recno)
        object.__setattr__(self, "deleted", False)

    def __repr__(self):
        body = ", ".join(f"{n}={v!r}" for n, v in zip(self._table._names, self._values))
        flag = ", deleted" if self.deleted else ""
        return f"<Record {self.recno}{flag}: {body}>"


def _fields_dict(values, fields):
    if values is None:
        return dict(fields)
    if not isinstance(values, _Mapping):
        raise TypeError(f"the values are a mapping of field names (a dict or a Record), not {type(values).__name__}")
    d = dict(values)
    d.update(fields)
    return d


class _Unlocker:
    """A lock taken; as a context manager it lets go on leaving."""

    def __init__(self, table, recno):
        self._table = table
        self._recno = recno

    def __enter__(self):
        return self._table

    def __exit__(self, *exc):
        if self._table._native.is_open():
            self._table._native.unlock(self._recno)
        return False

    def release(self):
        """Lets go of the lock now."""
        self.__exit__(None, None, None)


class _Scope:
    """A scope set; as a context manager it puts back the scope that was
    set before on leaving."""

    def __init__(self, table, before):
        self._table = table
        self._before = before

    def __enter__(self):
        return self._table

    def __exit__(self, *exc):
        if self._table._native.is_open():
            top, bottom = self._before
            if top is None and bottom is None:
                self._table._native.clear_scope()
            else:
                self._table._native.set_scope(top, bottom)
        return False


class Table:
    """An open table.  A context manager: leaving the with block closes it,
    also on an exception.  Made by open(), create() and from_csv()."""

    def __init__(self, native):
        self._native = native
        self.fields = [Field(*f) for f in native.fields()]
        self._names = tuple(f.name for f in self.fields)
        self._index = {n: i for i, n in enumerate(self._names)}
        self._info = native.info()
        with _open_lock:
            _open_tables.add(self)

    # Opening and closing.

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Writes what is pending and closes the table, its order bags and memo file."""
        try:
            self._native.close()
        finally:
            with _open_lock:
                _open_tables.discard(self)

    @property
    def closed(self):
        return not self._native.is_open()

    def flush(self):
        """Writes the table, its order bags and memo file to disk."""
        self._native.flush()

    path = property(lambda self: self._info["path"], doc="Full path of the .dbf.")
    alias = property(lambda self: self._info["alias"], doc="The work area's alias.")
    shared = property(lambda self: self._info["shared"], doc="Opened to share with other programs.")
    readonly = property(lambda self: self._info["readonly"], doc="Opened read-only.")
    codepage = property(lambda self: self._info["codepage"],
                        doc="The code page of the table's texts (1252, 437, 866, ...); 0 when none is known.")

    def __repr__(self):
        state = "closed" if self.closed else ("shared" if self.shared else "exclusive")
        return f"<zeltix.Table {self.path!r} {state}>"

    # Records.

    def __len__(self):
        return self._native.reccount()

    def __iter__(self):
        return self.records()

    def records(self, order=None, for_=None):
        """The records in the controlling order (within its scope), or in
        the order given: a tag name, or 0 for record-number order.  for_ is a
        condition in the expression language; only records that hold it
        come.  The records are listed when the loop starts, so a body that
        changes keys, deletes or appends meets each listed record once."""
        cursor = _zeltix.NativeCursor(self._native, order, for_ or "")
        make = Record
        while True:
            rows = cursor.next(_CHUNK)
            if not rows:
                return
            for recno, deleted, values in rows:
                yield make(self, recno, deleted, values)

    def __getitem__(self, recno):
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a table is indexed by record number (an int from 1), not {type(recno).__name__}")
        return Record(self, *self._native.read(recno))

    def append(self, values=None, **fields):
        """Adds a record with the fields given (a mapping, keywords or both)
        and returns it; fields not given, or given None, stay blank.  Every
        value is checked first, so a refused one adds no record."""
        return Record(self, *self._native.append(_fields_dict(values, fields)))

    def update(self, recno, values=None, **fields):
        """Writes the fields given to record recno and returns it as it is now.
        On a shared table the record is locked for the change unless this
        program holds its lock (or the file lock) already."""
        return Record(self, *self._native.update(recno, _fields_dict(values, fields)))

    def delete(self, recno):
        """Marks record recno deleted (pack() removes it for good)."""
        self._native.set_deleted(recno, True)

    def recall(self, recno):
        """Takes record recno's delete mark back."""
        self._native.set_deleted(recno, False)

    def pack(self):
        """Removes the deleted records and rebuilds the open orders; exclusive tables only."""
        self._native.pack()

    def zap(self):
        """Removes every record; exclusive tables only."""
        self._native.zap()

    def evaluate(self, expr):
        """Evaluates an expression on the current record."""
        return self._native.evaluate(expr)

    # Orders.

    def create_order(self, tag, key, for_=None, unique=False, descending=False, bag=None, progress=None):
        """Makes the tag (in the production index, or in bag) and makes it
        the controlling order.  progress(done, total) is told how far the
        build has come; answering False stops it, and create_order then
        returns False with no such tag left.  Exclusive tables only."""
        return self._native.create_order(tag, key, for_ or "", bool(unique), bool(descending), bag or "", progress)

    def delete_order(self, tag):
        """Deletes the tag from the first open bag that holds it."""
        self._native.delete_order(tag)

    @property
    def order(self):
        """The controlling tag; "" in record-number order.  Set a tag name,
        or None (or "", 0) for record-number order."""
        return self._native.order()

    @order.setter
    def order(self, tag):
        self._native.set_order(tag if tag not in ("",) else None)

    @property
    def orders(self):
        """Every open order, by position (a list of OrderInfo)."""
        return [OrderInfo(*o) for o in self._native.orders()]

    def seek(self, value, soft=False, last=False):
        """Seeks value in the controlling order: the first record with that
        key (with last, the last), or None.  A str shorter than the key
        finds the first key it begins.  With soft, a key not found gives the
        record of the next greater key (None at the end).  found tells
        whether the key itself was found."""
        row = self._native.seek(value, bool(soft), bool(last))
        return None if row is None else Record(self, *row)

    @property
    def found(self):
        """Whether the last seek found its key."""
        return self._native.found()

    def scope(self, top=None, bottom=None):
        """Limits the controlling order to the keys from top to bottom, both
        included; None leaves that end open.  As a context manager, the
        scope set before is put back on leaving."""
        before = self._native.scope()
        self._native.set_scope(top, bottom)
        return _Scope(self, before)

    def clear_scope(self):
        """Opens both ends of the controlling order's scope."""
        self._native.clear_scope()

    def reindex(self):
        """Rebuilds every open order; exclusive tables only."""
        self._native.reindex()

    def check(self):
        """The checkers' fault lines: the table's header, its memo file and
        every entry of every open order compared with the table; [] when
        all is well."""
        return list(self._native.check())

    # Locks.

    def lock(self, recno):
        """Locks record recno, keeping the locks held already; raises
        LockedError when another program holds it.  As a context manager it
        lets go of that record on leaving."""
        self._native.lock(recno)
        return _Unlocker(self, recno)

    def lock_file(self):
        """Locks the whole table; raises LockedError when another program
        holds it or one of its records.  As a context manager it lets go of
        every lock on leaving."""
        self._native.lock_file()
        return _Unlocker(self, 0)

    def unlock(self, recno=None):
        """Lets go of record recno's lock, or of every lock."""
        self._native.unlock(0 if recno is None else recno)

    @property
    def locks(self):
        """The records this program holds locked in this table."""
        return list(self._native.locks())

    # Whole tables in Python.

    def to_records(self, order=None, for_=None):
        """Every record (as records() gives them) as a dict."""
        return [dict(zip(self._names, r._values)) for r in self.records(order, for_)]

    def to_pandas(self, order=None, for_=None):
        """The records as a pandas DataFrame, indexed by record number: one
        column per field; dates as datetime64 (NaT for a blank date), N with
        0 decimals as int64 (Int64 when a field is blank).  Needs pandas."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("to_pandas() needs pandas (Debian: python3-pandas; pip: pandas)") from None
        recnos, columns = [], [[] for _ in self._names]
        for r in self.records(order, for_):
            recnos.append(r.recno)
            for col, v in zip(columns, r._values):
                col.append(v)
        data = {}
        for f, col in zip(self.fields, columns):
            if f.type == "D":
                data[f.name] = pd.to_datetime(pd.Series(col, dtype="object"))
            elif f.type == "N" and f.decimals == 0:
                data[f.name] = pd.Series(col, dtype="Int64" if None in col else "int64")
            elif f.type in "NF":
                data[f.name] = pd.Series(col, dtype="float64")
            elif f.type == "L" and None not in col:
                data[f.name] = pd.Series(col, dtype="bool")
            else:
                data[f.name] = pd.Series(col, dtype="object")
        frame = pd.DataFrame(data)
        frame.index = pd.Index(recnos, name="recno")
        return frame


def open(path, shared=False, readonly=False, order=None, lock_timeout=None, driver="ZELTIX", alias=""):
    """Opens a table with its production index and returns a Table.

    shared: other programs may open it too (changes lock their records);
    readonly: nothing is ever written; order: a tag to make the controlling
    order; lock_timeout: seconds a refused lock is retried in this table's
    calls (else the process's setting, 5 seconds); driver: "ZELTIX" (orders
    and memos) or "DBF" (the table alone); alias: the work area's name."""
    native = _zeltix.NativeTable(str(path), bool(shared), bool(readonly), driver, alias,
                                 None if lock_timeout is None else float(lock_timeout), order)
    return Table(native)


_FIELD_TEXT = _re.compile(r"^\s*([A-Za-z][A-Za-z0-9_]*)\s+([A-Za-z])\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$")


def _field_spec(f):
    if isinstance(f, str):
        m = _FIELD_TEXT.match(f)
        if not m:
            raise ValueError(f"field {f!r} is not NAME TYPE(LENGTH[,DECIMALS]), as 'NAME C(20)' or 'PRICE N(9,2)'")
        return (m.group(1), m.group(2), int(m.group(3) or 0), int(m.group(4) or 0))
    if isinstance(f, Field):
        return (f.name, f.type, f.length, f.decimals)
    f = tuple(f)
    if not 2 <= len(f) <= 4:
        raise ValueError(f"field {f!r} is not (name, type[, length[, decimals]])")
    return (str(f[0]), str(f[1]), int(f[2]) if len(f) > 2 else 0, int(f[3]) if len(f) > 3 else 0)


def create(path, fields, codepage=None, replace=False, driver="ZELTIX", shared=False, lock_timeout=None):
    """Creates a table and returns it open (exclusive unless shared).

    fields: a list of "NAME C(20)" texts or (name, type, length, decimals)
    tuples; types C, N, F, D, L and M (a memo, kept in the .dbt beside the
    table).  codepage: the code page of the texts (1252 by default; see
    code_pages()).  replace: replace a table of that name, with its .mdx
    and .dbt; without it an existing one is an error."""
    _zeltix.create(str(path), [_field_spec(f) for f in fields], int(codepage or 0), bool(replace), driver)
    return open(path, shared=shared, driver=driver, lock_timeout=lock_timeout)


# CSV.

_INT = _re.compile(r"^[+-]?\d{1,18}$")
_DEC = _re.compile(r"^[+-]?\d*\.(\d+)$")
_ISO_DATE = _re.compile(r"^\d{4}-\d{2}-\d{2}$")


def _csv_name(name, taken):
    base = _re.sub(r"[^A-Za-z0-9_]", "_", name.strip()).upper() or "FIELD"
    if not base[0].isalpha():
        base = "F" + base
    base = base[:10]
    out, n = base, 1
    while out in taken:
        n += 1
        out = base[:10 - len(str(n))] + str(n)
    taken.add(out)
    return out


def _csv_field(name, column):
    filled = [v for v in column if v.strip() != ""]
    if filled and all(_INT.match(v.strip()) for v in filled):
        return (name, "N", min(20, max(len(v.strip()) for v in filled)), 0)
    if filled and all(_INT.match(v.strip()) or _DEC.match(v.strip()) for v in filled):
        decimals = min(15, max(len(m.group(1)) for m in (_DEC.match(v.strip()) for v in filled) if m))
        whole = max(len(v.strip().split(".")[0].lstrip("+-")) or 1 for v in filled)
        return (name, "N", min(20, whole + decimals + 2), decimals)
    if filled and all(_ISO_DATE.match(v.strip()) for v in filled):
        try:
            for v in filled:
                _datetime.date.fromisoformat(v.strip())
            return (name, "D", 8, 0)
        except ValueError:
            pass
    longest = max((len(v) for v in column), default=1)
    if longest > 254:
        return (name, "M", 10, 0)
    return (name, "C", max(1, longest), 0)


def _csv_value(field, text):
    name, kind = field[0], field[1]
    if kind in "CM":
        return text
    if text.strip() == "":
        return None
    t = text.strip()
    if kind in "NF":
        return int(t) if _INT.match(t) else float(t)
    if kind == "D":
        return _datetime.date.fromisoformat(t) if _ISO_DATE.match(t) else _datetime.date(
            int(t[0:4]), int(t[4:6]), int(t[6:8]))
    if kind == "L":
        if t[:1] in "TtYy":
            return True
        if t[:1] in "FfNn":
            return False
        raise ValueError(f"field {name}: {text!r} is not a logical value (T, F, Y or N)")
    return text


def _siblings(path):
    """The .dbf and, beside it in any case of their letters, its .mdx and .dbt."""
    folder = _os.path.dirname(_os.path.abspath(path))
    stem = _os.path.splitext(_os.path.basename(path))[0].lower()
    out = [path]
    for name in _os.listdir(folder):
        root, ext = _os.path.splitext(name)
        if root.lower() == stem and ext.lower() in (".mdx", ".dbt"):
            out.append(_os.path.join(folder, name))
    return [p for p in out if _os.path.exists(p)]


def from_csv(csv_path, path, fields=None, codepage=None, replace=False, delimiter=",", encoding="utf-8"):
    """Creates the table path from a CSV file and returns it open.

    The first line names the columns.  Without fields the columns become
    fields: whole numbers N(w,0), decimal numbers N(w,d), YYYY-MM-DD dates
    D, everything else C as wide as its longest value (M beyond 254).
    fields (as create() takes them) gives the table's fields instead; the
    columns then fill them by name (in any case), and a column of no field
    is an error.  The table is built under a name of its own beside path
    and takes path's place only when every record is in, so a file that
    does not fit leaves path (and a table replaced) as it was."""
    path = str(path)
    if not _os.path.splitext(path)[1]:
        path += ".dbf"
    with _builtins.open(csv_path, newline="", encoding=encoding) as f:
        rows = list(_csv.reader(f, delimiter=delimiter))
    if not rows:
        raise ValueError(f"{csv_path}: the file is empty; its first line must name the columns")
    header, body = rows[0], rows[1:]
    for n, row in enumerate(body, start=2):
        if len(row) != len(header):
            raise ValueError(f"{csv_path} line {n}: {len(row)} values for {len(header)} columns")
    if fields is None:
        taken = set()
        specs = [_csv_field(_csv_name(h, taken), [r[k] for r in body]) for k, h in enumerate(header)]
        by_column = specs
    else:
        specs = [_field_spec(f) for f in fields]
        names = {s[0].upper(): s for s in specs}
        missing = [h for h in header if h.strip().upper() not in names]
        if missing:
            raise ValueError(f"{csv_path}: the columns {', '.join(missing)} have no field among the fields given")
        by_column = [names[h.strip().upper()] for h in header]
    records = []
    for n, row in enumerate(body, start=2):
        try:
            records.append({s[0]: _csv_value(s, v) for s, v in zip(by_column, row)})
        except ValueError as e:
            raise ValueError(f"{csv_path} line {n}: {e}") from None
    old = _siblings(path)
    if old and not replace:
        raise FileExistsError(f"{old[0]}: a file of the table is there already; give replace=True to replace "
                              "the table, its .mdx and .dbt")
    folder = _os.path.dirname(_os.path.abspath(path))
    ext = _os.path.splitext(path)[1]
    memo_ext = ".dbt" if any(c.islower() for c in ext) else ".DBT"
    fd, scratch = _tempfile.mkstemp(prefix="zxcsv", suffix=ext, dir=folder)
    _os.close(fd)
    _os.unlink(scratch)
    scratch_memo = _os.path.splitext(scratch)[0] + memo_ext
    try:
        with create(scratch, specs, codepage=codepage) as table:
            for n, r in enumerate(records, start=2):
                try:
                    table.append(r)
                except Error as e:
                    raise type(e)(f"{csv_path} line {n}: {e}", e.subsystem, e.code, e.general_code,
                                  e.system_code, e.file, e.description) from None
        for p in old:
            _os.unlink(p)
        _os.replace(scratch, path)
        if _os.path.exists(scratch_memo):
            _os.replace(scratch_memo, _os.path.splitext(path)[0] + memo_ext)
    finally:
        for p in (scratch, scratch_memo):
            if _os.path.exists(p):
                _os.unlink(p)
    return open(path)
