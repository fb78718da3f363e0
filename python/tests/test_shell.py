"""A table the shell made, changed from Python, read by the shell and by
an outside reader: the production index follows every change."""

from conftest import need

import zeltix


def test_python_changes_keep_the_shells_index_current(tmp_path, shell):
    made = shell("CREATE stock (CODE C(10), QTY N(6), NOTE M); USE stock; "
                 "APPEND BLANK; REPLACE CODE WITH 'OLD00001', QTY WITH 1; "
                 "INDEX ON CODE TAG CODE; INDEX ON QTY TAG QTY", cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    with zeltix.open(tmp_path / "stock.dbf") as t:
        assert [o.tag for o in t.orders] == ["CODE", "QTY"] and all(o.production for o in t.orders)
        for n in range(10_000):
            t.append(CODE=f"NEW{n:05d}", QTY=n, NOTE="memo" if n % 100 == 0 else "")
        # 1,000 keys changed: records 2..1001 get codes of their own
        for recno in range(2, 1002):
            t.update(recno, CODE=f"CHG{recno:05d}")
        assert len(t) == 10_001
    check = shell(["check", str(tmp_path / "stock.dbf")], cwd=tmp_path)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "no faults" in check.stdout
    found = shell("USE stock; SET ORDER TO TAG CODE; "
                  "SEEK 'CHG00500'; ? FOUND(), RECNO(); SEEK 'NEW09999'; ? FOUND(), RECNO(); "
                  "SEEK 'NEW00000'; ? FOUND(), RECNO(); SET ORDER TO TAG QTY; SEEK 9999; ? FOUND(), RECNO()",
                  cwd=tmp_path)
    assert found.returncode == 0, found.stderr
    lines = [line.split() for line in found.stdout.splitlines() if line.strip()]
    # NEW00000 was record 2, whose key changed
    assert lines == [[".T.", "500"], [".T.", "10001"], [".F.", "10002"], [".T.", "10001"]]


def test_an_outside_reader_reads_what_python_wrote(tmp_path):
    dbfread = need("dbfread")
    import datetime
    with zeltix.create(tmp_path / "out.dbf", ["NAME C(10)", "N N(5)", "P N(7,2)", "D D", "L L"],
                       codepage=1251) as t:
        t.append(NAME="Жора", N=7, P=1.5, D=datetime.date(2020, 2, 29), L=True)
        t.append(NAME="x")
        t.delete(2)
    rows = list(dbfread.DBF(str(tmp_path / "out.dbf"), encoding="cp1251"))
    assert [dict(r) for r in rows] == [
        {"NAME": "Жора", "N": 7, "P": 1.5, "D": datetime.date(2020, 2, 29), "L": True}]
