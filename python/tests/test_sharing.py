"""Sharing from Python: record and file locks as context managers, the
lock a change takes by itself, and the lock timeout of open().  Two
openings of one file lock against each other as two programs do."""

import subprocess
import sys
import textwrap
import time

import pytest

import zeltix


@pytest.fixture
def two(people, tmp_path):
    people.close()
    a = zeltix.open(tmp_path / "people.dbf", shared=True, lock_timeout=0.2)
    b = zeltix.open(tmp_path / "people.dbf", shared=True, lock_timeout=0.2)
    yield a, b
    a.close()
    b.close()


def test_record_lock_is_a_context_manager_that_keeps_others_out(two):
    a, b = two
    with a.lock(2):
        assert a.locks == [2]
        with pytest.raises(zeltix.LockedError) as e:
            b.lock(2)
        assert "record 2" in str(e.value) and e.value.file.endswith("people.dbf")
        with pytest.raises(zeltix.LockedError):
            b.update(2, AGE=1)                      # a change locks its record first
        with pytest.raises(zeltix.LockedError):
            b.lock_file()
        a[2].update(AGE=99)                         # under a's own lock
        with b.lock(3):                             # another record is free
            b.update(3, AGE=26)
        assert b.locks == []
    assert a.locks == []
    assert b[2].AGE == 99 and a[3].AGE == 26        # each sees the other's change
    b.update(2, AGE=32)                             # takes and lets go of the lock itself
    assert b.locks == [] and a[2].AGE == 32


def test_file_lock_and_unlock(two):
    a, b = two
    with a.lock_file():
        with pytest.raises(zeltix.LockedError):
            b.lock(1)
        with pytest.raises(zeltix.LockedError):
            b.append(NAME="New")
        a.append(NAME="Mine")
    rec = b.append(NAME="Theirs")
    assert rec.recno == 7 and len(a) == 7 and b.locks == []
    a.lock(1)
    a.lock(4)
    assert sorted(a.locks) == [1, 4]
    a.unlock(1)
    assert a.locks == [4]
    a.unlock()
    assert a.locks == []


def test_lock_timeout_of_open_bounds_the_wait(two, tmp_path):
    a, b = two
    # a header byte held by another process is waited for up to the timeout
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import fcntl, os, struct, sys, time
        fd = os.open({str(tmp_path / 'people.dbf')!r}, os.O_RDWR)
        # the header byte, which an append passes through
        fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0xEFFFFFFE, 0)
        print("held", flush=True)
        sys.stdin.readline()
    """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        with zeltix.open(tmp_path / "people.dbf", shared=True, lock_timeout=0.3) as c:
            start = time.monotonic()
            with pytest.raises(zeltix.LockedError) as e:
                c.append(NAME="x")
            waited = time.monotonic() - start
            assert 0.25 < waited < 3, waited
            assert "people.dbf" in str(e.value)
        assert zeltix._zeltix is not None and len(a) == 5      # nothing was appended
    finally:
        holder.communicate("\n", timeout=30)
    with pytest.raises(ValueError):
        zeltix.open(tmp_path / "people.dbf", shared=True, lock_timeout=-1)
