"""Orders from Python: creating them (with progress), choosing the
controlling order, listing, seeking, scopes, rebuilding and the checker."""

import datetime

import pytest

import zeltix


def test_create_order_tells_progress_and_stops_when_asked(people, tmp_path):
    seen = []
    assert people.create_order("AGE", "AGE", descending=True, progress=lambda done, total: seen.append((done, total)))
    assert seen and seen[-1] == (5, 5) and people.order == "AGE"
    assert [r.AGE for r in people] == [58, 41, 31, 25, 19]
    # answering False stops the build: no such tag, the order as it was
    people.order = "NAME"
    assert people.create_order("CITY", "CITY", progress=lambda done, total: False) is False
    assert [o.tag for o in people.orders] == ["NAME", "AGE"] and people.order == "NAME"
    # a callback that raises: its exception, the same way
    with pytest.raises(ZeroDivisionError):
        people.create_order("CITY", "CITY", progress=lambda done, total: 1 / 0)
    assert [o.tag for o in people.orders] == ["NAME", "AGE"]
    with pytest.raises(TypeError):
        people.create_order("CITY", "CITY", progress=5)


def test_orders_list_tags_with_their_key_counts(people, tmp_path):
    people.create_order("OLD", "AGE", for_="AGE > 30", unique=True)
    people.create_order("BYCITY", "CITY + NAME", bag="extra")
    orders = people.orders
    assert [(o.position, o.tag, o.key, o.for_, o.keys, o.unique, o.production) for o in orders] == [
        (1, "NAME", "NAME", "", 5, False, True),
        (2, "OLD", "AGE", "AGE > 30", 3, True, True),
        (3, "BYCITY", "CITY + NAME", "", 5, False, False),
    ]
    assert orders[0].bag.lower().endswith("people.mdx") and orders[2].bag.lower().endswith("extra.mdx")
    people.order = "OLD"
    assert [r.NAME for r in people] == ["Ann", "Eve", "Bob"]
    people.order = 0
    assert people.order == ""
    with pytest.raises(zeltix.NotFoundError):
        people.order = "NOPE"
    people.delete_order("OLD")
    assert [o.tag for o in people.orders] == ["NAME", "BYCITY"]


def test_seek_finds_records_or_none(people):
    assert people.seek("Dan").recno == 3 and people.found
    assert people.seek("D").NAME == "Dan"                 # a prefix
    assert people.seek("Dx") is None and not people.found
    assert people.seek("Bz", soft=True).NAME == "Cat" and not people.found
    assert people.seek("Zed", soft=True) is None
    people.append(NAME="Dan", AGE=70)
    assert people.seek("Dan", last=True).AGE == 70
    with pytest.raises(zeltix.WrongTypeError) as e:
        people.seek(5)
    assert e.value.file.lower().endswith("people.mdx")
    with pytest.raises(TypeError):
        people.seek([1])
    people.create_order("AGE", "AGE")
    assert people.seek(31).NAME == "Ann" and people.seek(31.0).NAME == "Ann"
    people.order = None
    assert people.seek("Ann") is None


def test_seek_by_date_and_number_keys(tmp_path):
    with zeltix.create(tmp_path / "d.dbf", ["DAY D", "N N(6,2)"]) as t:
        for k in range(1, 6):
            t.append(DAY=datetime.date(2024, 1, k * 2), N=k * 1.25)
        t.create_order("DAY", "DAY")
        assert t.seek(datetime.date(2024, 1, 6)).N == 3.75
        assert t.seek(datetime.date(2024, 1, 5), soft=True).DAY == datetime.date(2024, 1, 6)
        t.create_order("N", "N", descending=True)
        assert [r.N for r in t][:2] == [6.25, 5.0]


def test_scopes_limit_the_controlling_order(people):
    people.scope("B", "C")
    assert [r.NAME for r in people] == ["Bob", "Cat"]
    assert people.seek("Ann") is None and people.seek("Cat").recno == 5
    with people.scope(top="D"):
        assert [r.NAME for r in people] == ["Dan", "Eve"]
    assert [r.NAME for r in people] == ["Bob", "Cat"]      # the scope before is back
    people.clear_scope()
    assert len(list(people)) == 5
    with pytest.raises(zeltix.WrongTypeError):
        people.scope(1, 2)
    people.order = None
    with pytest.raises(zeltix.Error) as e:
        people.scope("A")
    assert e.value.code == 1152


def test_check_reports_an_index_that_no_longer_follows_its_table(people, tmp_path):
    assert people.check() == []
    people.close()
    # the DBF driver keeps no indexes: its change leaves the tag stale
    with zeltix.open(tmp_path / "people.dbf", driver="DBF") as t:
        t.update(1, NAME="Zoe")
    with zeltix.open(tmp_path / "people.dbf") as t:
        faults = t.check()
        assert faults and all("people.mdx" in line.lower() for line in faults)
        t.reindex()
        assert t.check() == []
        t.order = "NAME"
        assert [r.NAME for r in t][-1] == "Zoe"


def test_orders_need_an_exclusive_table(people, tmp_path):
    people.close()
    with zeltix.open(tmp_path / "people.dbf", shared=True) as t:
        for call in (lambda: t.create_order("AGE", "AGE"), t.reindex, t.pack):
            with pytest.raises(zeltix.Error) as e:
                call()
            assert "exclusive" in str(e.value)
