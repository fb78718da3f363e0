"""Tables and records from Python: opening and closing, the values of every
field type both ways, appending, changing, deleting, iterating."""

import datetime

import pytest

import zeltix

ALL_TYPES = ["NAME C(10)", "QTY N(5)", "PRICE N(8,2)", "RATE F(10,4)", "ADDED D", "ACTIVE L", "NOTE M"]


def test_create_open_and_context_manager_closes_even_on_an_exception(tmp_path):
    path = tmp_path / "t.dbf"
    with zeltix.create(path, ALL_TYPES) as t:
        assert [f.name for f in t.fields] == ["NAME", "QTY", "PRICE", "RATE", "ADDED", "ACTIVE", "NOTE"]
        assert t.fields[2] == zeltix.Field("PRICE", "N", 8, 2)
        t.append(NAME="a")
    assert t.closed
    with pytest.raises(RuntimeError):
        with zeltix.open(path) as t:
            raise RuntimeError("body failed")
    assert t.closed
    # closed: the file may be opened exclusively again, and a closed table refuses calls
    with zeltix.open(path) as again:
        assert len(again) == 1
    with pytest.raises(zeltix.Error) as e:
        len(t)
    assert e.value.code == 3001


def test_values_of_every_type_go_in_and_come_back(tmp_path):
    with zeltix.create(tmp_path / "t.dbf", ALL_TYPES) as t:
        day = datetime.date(2024, 2, 29)
        rec = t.append(NAME="bolt", QTY=-12, PRICE=3.5, RATE=0.125, ADDED=day, ACTIVE=False, NOTE="line 1\nline 2" * 100)
        assert dict(rec) == {"NAME": "bolt", "QTY": -12, "PRICE": 3.5, "RATE": 0.125, "ADDED": day,
                             "ACTIVE": False, "NOTE": "line 1\nline 2" * 100}
        assert type(rec["QTY"]) is int and type(rec["PRICE"]) is float and type(rec["RATE"]) is float
        # datetime gives its date; an int goes into a field with decimals
        rec = t.append(NAME="nut", PRICE=7, ADDED=datetime.datetime(2001, 1, 2, 3, 4))
        assert rec.PRICE == 7.0 and rec.ADDED == datetime.date(2001, 1, 2)
        # fields not given (or None) stay blank and read None; C and M read ""
        blank = t.append()
        assert dict(blank) == {"NAME": "", "QTY": None, "PRICE": None, "RATE": None, "ADDED": None,
                               "ACTIVE": None, "NOTE": ""}
        # None blanks a field of an existing record
        blanked = t.update(1, NAME=None, QTY=None, PRICE=None, RATE=None, ADDED=None, ACTIVE=None, NOTE=None)
        assert dict(blanked) == dict(blank)


def test_record_is_a_mapping_with_recno_deleted_and_attribute_access(people):
    rec = people[2]
    assert (rec.recno, rec.deleted) == (2, False)
    assert rec["NAME"] == rec["name"] == rec.NAME == rec.name == "Ann"
    assert list(rec) == ["NAME", "AGE", "CITY"] and len(rec) == 3 and "age" in rec and "X" not in rec
    with pytest.raises(KeyError):
        rec["NOPE"]
    with pytest.raises(AttributeError):
        rec.NOPE
    with pytest.raises(AttributeError):
        rec.recno = 9
    assert rec.get("NOPE", 1) == 1


def test_assignment_and_update_write_the_record(people):
    rec = people[2]
    rec["AGE"] = 32
    rec.CITY = "York"
    assert (people[2].AGE, people[2].CITY) == (32, "York")
    rec.update({"NAME": "Anne"}, AGE=33)
    assert dict(rec) == {"NAME": "Anne", "AGE": 33, "CITY": "York"} == dict(people[2])
    people.update(3, CITY="Ayr")
    assert people[3].CITY == "Ayr"


@pytest.mark.parametrize("values,error,words", [
    ({"CITY": "x" * 11}, zeltix.Error, "CITY"),                 # longer than C(10)
    ({"AGE": 1234}, zeltix.Error, "AGE"),                       # wider than N(3)
    ({"AGE": "old"}, zeltix.WrongTypeError, "AGE"),
    ({"NOPE": 1}, zeltix.NotFoundError, "NOPE"),
    ({"AGE": float("nan")}, ValueError, "AGE"),
    ({"AGE": [1]}, TypeError, "AGE"),
    ({"AGE": datetime.date(2000, 1, 1)}, zeltix.WrongTypeError, "AGE"),
])
def test_a_refused_value_changes_nothing(people, values, error, words):
    with pytest.raises(error) as e:
        people.update(1, NAME="Changed", **values)
    assert words in str(e.value)
    assert people[1].NAME == "Eve"
    with pytest.raises(error):
        people.append(NAME="New", **values)
    assert len(people) == 5


def test_record_numbers_out_of_range_and_wrong_keys(people):
    for recno in (0, -1, 6, 2**40):
        with pytest.raises(IndexError) as e:
            people[recno]
        assert "records 1 to 5" in str(e.value)
    with pytest.raises(TypeError):
        people["NAME"]
    with pytest.raises(TypeError):
        people.append(5)
    with pytest.raises(IndexError):
        people.update(9, AGE=1)


def test_delete_recall_pack_and_zap(people):
    people.delete(2)
    people[4].delete()
    assert [r.recno for r in people if r.deleted] == [2, 4]
    people.recall(4)
    assert not people[4].deleted
    assert [r.recno for r in people.records(for_="!DELETED()")] == [4, 5, 3, 1]
    people.pack()
    assert len(people) == 4 and "Ann" not in [r.NAME for r in people]
    assert people.check() == []
    people.zap()
    assert len(people) == 0 and list(people) == [] and people.check() == []


def test_iteration_follows_the_order_the_condition_and_the_scope(people):
    assert [r.NAME for r in people] == ["Ann", "Bob", "Cat", "Dan", "Eve"]   # the controlling order
    assert [r.recno for r in people.records(order=0)] == [1, 2, 3, 4, 5]     # record-number order
    assert [r.NAME for r in people.records(for_="CITY = 'Cork'")] == ["Dan", "Eve"]
    with people.scope("B", "D"):
        assert [r.NAME for r in people] == ["Bob", "Cat", "Dan"]
        assert [r.NAME for r in people.records(for_="AGE > 20")] == ["Bob", "Dan"]
    assert len(list(people)) == 5
    people.order = None
    assert [r.NAME for r in people][:2] == ["Eve", "Ann"]
    # a body that changes the key it walks meets each record once
    people.order = "NAME"
    seen = []
    for r in people:
        seen.append(r.recno)
        r.NAME = "Z" + r.NAME
    assert sorted(seen) == [1, 2, 3, 4, 5]
    with pytest.raises(zeltix.Error):
        list(people.records(for_="AGE +"))
    with pytest.raises(zeltix.Error):
        list(people.records(for_="AGE"))        # not a logical condition


def test_texts_in_the_tables_code_page(tmp_path):
    with zeltix.create(tmp_path / "dos.dbf", ["NAME C(10)"], codepage=437) as t:
        assert t.codepage == 437
        t.append(NAME="Ñandú")
        assert t[1].NAME == "Ñandú"
        with pytest.raises(zeltix.TextError) as e:
            t.append(NAME="5 €")
        assert "€" in str(e.value) and e.value.file.endswith("dos.dbf")
        with pytest.raises(zeltix.TextError):
            t.update(1, NAME="\udcff")      # not a character at all
        assert len(t) == 1 and t[1].NAME == "Ñandú"
    with open(tmp_path / "dos.dbf", "rb") as f:
        assert "Ñandú".encode("cp437") in f.read()
    with pytest.raises(ValueError) as e:
        zeltix.create(tmp_path / "x.dbf", ["A C(1)"], codepage=12345)
    assert "437" in str(e.value)


def test_create_takes_tuples_and_refuses_bad_fields(tmp_path):
    with zeltix.create(tmp_path / "t.dbf", [("NAME", "C", 5), ("N", "N", 6, 2), ("D", "D")]) as t:
        assert [tuple(f) for f in t.fields] == [("NAME", "C", 5, 0), ("N", "N", 6, 2), ("D", "D", 8, 0)]
    for bad in (["NAME"], ["BAD-NAME C(3)"], [("X", "Q", 3)], [("X", "C", -1)], [("X",)]):
        with pytest.raises((zeltix.Error, ValueError)):
            zeltix.create(tmp_path / "bad.dbf", bad)
    with pytest.raises(zeltix.Error) as e:
        zeltix.create(tmp_path / "t.dbf", ["A C(1)"])          # there already
    assert e.value.code == 3011
    with zeltix.create(tmp_path / "t.dbf", ["A C(1)"], replace=True) as t:
        assert [f.name for f in t.fields] == ["A"]


def test_to_records_and_readonly(people, tmp_path):
    assert people.to_records(for_="AGE > 40") == [{"NAME": "Bob", "AGE": 58, "CITY": "Ayr"},
                                                  {"NAME": "Eve", "AGE": 41, "CITY": "Cork"}]
    people.close()
    with zeltix.open(tmp_path / "people.dbf", readonly=True, order="NAME") as t:
        assert t.order == "NAME" and t.readonly
        with pytest.raises(zeltix.Error) as e:
            t.append(NAME="x")
        assert e.value.code == 2010
    before = (tmp_path / "people.dbf").read_bytes()
    with zeltix.open(tmp_path / "people.dbf") as t:
        list(t)
        t.seek("Ann")
    assert (tmp_path / "people.dbf").read_bytes() == before   # reading writes nothing
