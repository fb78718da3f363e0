"""Tables other programs wrote (/work/shared/peer-files, copied first):
read from Python as an outside reader reads them, nothing written, and a
clear error for what the library does not open."""

import os
import shutil

import pytest

from conftest import need

import zeltix

PEERS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "peer-files")
if not os.path.isdir(PEERS):
    PEERS = "/work/shared/peer-files"


@pytest.fixture
def peers(tmp_path):
    if not os.path.isdir(PEERS):
        pytest.skip("the peer files are not beside the repository")
    for name in os.listdir(PEERS):
        shutil.copy(os.path.join(PEERS, name), tmp_path / name)
    return tmp_path


@pytest.mark.parametrize("name", ["dbase_03", "dbase_83", "dbase_8b"])
def test_values_are_those_an_outside_reader_reads_and_nothing_is_written(peers, name):
    dbfread = need("dbfread")
    files = {f: (peers / f).read_bytes() for f in os.listdir(peers) if f.startswith(name + ".")}
    with zeltix.open(peers / f"{name}.dbf", shared=True) as t:
        ours = [dict(r) for r in t.records(order=0)]
        assert len(ours) == len(t) > 0
        encoding = f"cp{t.codepage}"
        memos = [f.name for f in t.fields if f.type == "M"]
    theirs = [{k.upper(): v for k, v in r.items()} for r in dbfread.DBF(str(peers / f"{name}.dbf"), encoding=encoding)]
    # a dBASE IV memo is as long as its block header says; the other
    # reader reads on to the terminator, past the length into what an
    # older, longer text left in the block ("Fifth memoo\n")
    for o, r in zip(ours, theirs):
        for k in memos:
            assert (r[k] or "").startswith(o[k]), (k, o[k], r[k])
            r[k] = o[k]
    assert ours == theirs
    assert {f: (peers / f).read_bytes() for f in files} == files


@pytest.mark.parametrize("name,error,words", [
    ("dbase_83_missing_memo", zeltix.NotFoundError, "dbase_83_missing_memo.dbt"),
    ("dbase_30", zeltix.DamagedError, "version byte 0x30"),
    ("dbase_f5", zeltix.DamagedError, "version byte 0xF5"),
    ("dbase_03_cyrillic", zeltix.DamagedError, "field 1"),
])
def test_what_the_library_does_not_open_is_a_clear_error(peers, name, error, words):
    with pytest.raises(error) as e:
        zeltix.open(peers / f"{name}.dbf", readonly=True)
    assert words in str(e.value) and e.value.file
