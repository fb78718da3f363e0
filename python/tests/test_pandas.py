"""Whole tables in Python: to_pandas() of every field type, and
from_csv()."""

import datetime

import pytest

from conftest import need

import zeltix


@pytest.fixture
def every_type(tmp_path):
    t = zeltix.create(tmp_path / "all.dbf", ["NAME C(10)", "QTY N(5)", "PRICE N(8,2)", "RATE F(10,4)",
                                            "ADDED D", "ACTIVE L", "NOTE M"])
    t.append(NAME="bolt", QTY=3, PRICE=1.25, RATE=0.5, ADDED=datetime.date(2024, 3, 1), ACTIVE=True, NOTE="long " * 200)
    t.append(NAME="nut", QTY=-4, PRICE=0, RATE=2, ADDED=datetime.date(1999, 12, 31), ACTIVE=False, NOTE="")
    yield t
    t.close()


def test_to_pandas_of_every_field_type(every_type):
    pd = need("pandas")
    frame = every_type.to_pandas()
    assert list(frame.columns) == ["NAME", "QTY", "PRICE", "RATE", "ADDED", "ACTIVE", "NOTE"]
    assert list(frame.index) == [1, 2] and frame.index.name == "recno"
    assert {c: str(t) for c, t in frame.dtypes.items()} == {
        "NAME": "object", "QTY": "int64", "PRICE": "float64", "RATE": "float64",
        "ADDED": "datetime64[ns]", "ACTIVE": "bool", "NOTE": "object"}
    assert frame.loc[1, "NAME"] == "bolt" and frame.loc[2, "QTY"] == -4 and frame.loc[1, "PRICE"] == 1.25
    assert frame.loc[2, "ADDED"] == pd.Timestamp(1999, 12, 31) and frame.loc[1, "NOTE"] == "long " * 200
    # blank fields: NaN, NaT, <NA> and None where a column has them
    every_type.append(NAME="blank")
    frame = every_type.to_pandas()
    assert str(frame["QTY"].dtype) == "Int64" and frame["QTY"].isna().tolist() == [False, False, True]
    assert pd.isna(frame.loc[3, "ADDED"]) and pd.isna(frame.loc[3, "PRICE"]) and frame.loc[3, "ACTIVE"] is None
    assert list(every_type.to_pandas(for_="QTY > 0").index) == [1]


def test_from_csv_infers_fields_or_fills_those_given(tmp_path):
    csv = tmp_path / "in.csv"
    csv.write_text("name,qty,price,added,note\nbolt,3,1.25,2024-03-01,a\nnut,-40,,1999-12-31,\"b, c\"\n",
                   encoding="utf-8")
    with zeltix.from_csv(csv, tmp_path / "made.dbf") as t:
        assert [tuple(f) for f in t.fields] == [("NAME", "C", 4, 0), ("QTY", "N", 3, 0), ("PRICE", "N", 5, 2),
                                                ("ADDED", "D", 8, 0), ("NOTE", "C", 4, 0)]
        assert t.to_records() == [
            {"NAME": "bolt", "QTY": 3, "PRICE": 1.25, "ADDED": datetime.date(2024, 3, 1), "NOTE": "a"},
            {"NAME": "nut", "QTY": -40, "PRICE": None, "ADDED": datetime.date(1999, 12, 31), "NOTE": "b, c"}]
    with zeltix.from_csv(csv, tmp_path / "given.dbf", fields=["NAME C(10)", "QTY N(6)", "PRICE N(9,2)",
                                                              "ADDED D", "NOTE M"], codepage=437) as t:
        assert t.codepage == 437 and t[2].NOTE == "b, c" and t[2].QTY == -40
    # a value that does not fit the fields given: no table, an old one kept
    before = (tmp_path / "given.dbf").read_bytes()
    with pytest.raises(zeltix.Error) as e:
        zeltix.from_csv(csv, tmp_path / "given.dbf", fields=["NAME C(3)", "QTY N(6)", "PRICE N(9,2)",
                                                             "ADDED D", "NOTE M"], replace=True)
    assert "line 2" in str(e.value) and "NAME" in str(e.value)
    assert (tmp_path / "given.dbf").read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["given.dbf", "given.dbt", "in.csv", "made.dbf"]
    with pytest.raises(FileExistsError):
        zeltix.from_csv(csv, tmp_path / "made.dbf")
    with pytest.raises(ValueError):
        zeltix.from_csv(csv, tmp_path / "x.dbf", fields=["NAME C(4)"])      # columns without a field
    bad = tmp_path / "bad.csv"
    bad.write_text("a,b\n1\n", encoding="utf-8")
    with pytest.raises(ValueError) as e:
        zeltix.from_csv(bad, tmp_path / "x.dbf")
    assert "line 2" in str(e.value)
