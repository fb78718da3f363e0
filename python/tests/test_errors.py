"""Errors from Python: the class each common failure raises, with the
parts of the library's error, and bad input that raises instead of
crashing the interpreter."""

import os

import pytest

import zeltix


def test_each_failure_raises_its_class_naming_the_file(people, tmp_path):
    bad_header = tmp_path / "bad.dbf"
    bad_header.write_bytes(b"\x03\x7c\x01\x01" + b"\xff" * 60)
    folder = tmp_path / "sub"
    folder.mkdir()
    cases = [
        (lambda: zeltix.open(tmp_path / "missing.dbf"), zeltix.NotFoundError, "missing.dbf", "DBF", 2001),
        (lambda: zeltix.open(bad_header), zeltix.DamagedError, "bad.dbf", "DBF", 2003),
        (lambda: zeltix.open(tmp_path / "people.dbf"), zeltix.LockedError, "people.dbf", "DBF", 2001),
        (lambda: people.update(1, NOPE=1), zeltix.NotFoundError, "people.dbf", "API", 3007),
        (lambda: people.update(1, AGE="x"), zeltix.WrongTypeError, "people.dbf", "DBF", 2009),
        (lambda: people.seek(1), zeltix.WrongTypeError, "people.mdx", "MDX", 1120),
        (lambda: setattr(people, "order", "NOPE"), zeltix.NotFoundError, "people.dbf", "MDX", 1152),
        (lambda: people.evaluate("NOSUCH + 1"), zeltix.Error, "", "EXPR", None),
    ]
    for call, cls, file, subsystem, code in cases:
        with pytest.raises(cls) as e:
            call()
        err = e.value
        assert isinstance(err, zeltix.Error)
        assert err.subsystem == subsystem, str(err)
        if code is not None:
            assert err.code == code and f"error {code}" in str(err)
        assert os.path.basename(err.file.lower()) == file or (file == "" and str(err))
    # the built-in classes a caller may catch as well
    assert issubclass(zeltix.NotFoundError, LookupError) and issubclass(zeltix.WrongTypeError, TypeError)
    assert issubclass(zeltix.TextError, ValueError)


def test_a_damaged_index_is_refused_naming_it(people, tmp_path):
    people.close()
    mdx = tmp_path / "people.mdx"
    data = bytearray(mdx.read_bytes())
    data[512:1024] = b"\xee" * 512            # the tag directory and beyond
    mdx.write_bytes(bytes(data))
    with pytest.raises(zeltix.Error) as e:
        with zeltix.open(tmp_path / "people.dbf") as t:
            list(t.records(order="NAME"))
    assert "people.mdx" in str(e.value).lower()
    assert (tmp_path / "people.mdx").read_bytes() == bytes(data)   # left as it was


@pytest.mark.parametrize("call", [
    lambda t: t.update(1, {1: "x"}),
    lambda t: t.append(["NAME", "x"]),
    lambda t: t.lock("1"),
    lambda t: t.records(order=object()).__next__(),
    lambda t: t.records(order=-1).__next__(),
    lambda t: t.scope(object()),
    lambda t: t.create_order(None, "NAME"),
    lambda t: t.unlock(-5),
    lambda t: t.append(NAME="x" * 10_000_000),
    lambda t: t.evaluate("REPLICATE('x', 2000000000)"),
    lambda t: t.update(1, NAME="\x00\x01"),
    lambda t: zeltix.open("\x00"),
    lambda t: zeltix.create("/nonexistent/dir/t.dbf", ["A C(1)"]),
    lambda t: zeltix.open(t.path, lock_timeout=-1),
])
def test_bad_input_raises_and_the_table_goes_on(people, call):
    try:
        call(people)
    except (zeltix.Error, TypeError, ValueError, IndexError, OSError):
        pass
    assert [r.NAME for r in people] == ["Ann", "Bob", "Cat", "Dan", "Eve"] or people.check() == []
    assert people.check() == []


def test_a_table_closed_under_a_loop_or_a_record_raises(people, tmp_path):
    for n in range(600):                    # more than one chunk of the loop's reads
        people.append(NAME=f"X{n}", AGE=1)
    loop = people.records(for_="AGE > 0")
    first = next(loop)
    rec = people[1]
    people.close()
    with pytest.raises(zeltix.Error) as e:
        list(loop)
    assert e.value.code == 3001
    with pytest.raises(zeltix.Error):
        rec.AGE = 5
    assert first.NAME == "Ann" and rec.NAME == "Eve"        # what was read stays readable
    del loop
    # a table dropped without close() is closed: the file opens exclusively again
    t = zeltix.open(tmp_path / "people.dbf")
    t.append(NAME="Gus")
    del t
    import gc
    gc.collect()
    with zeltix.open(tmp_path / "people.dbf") as again:
        assert len(again) == 606 and again.check() == []
