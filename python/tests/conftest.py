"""Shared fixtures of the Python package's tests: the shell of this build
(ZX_BINARY_DIR/zeltix) and small tables."""

import os
import subprocess

import pytest

import zeltix


@pytest.fixture
def shell():
    """run(command_text, cwd) -> CompletedProcess of `zeltix -c TEXT` (or of the argument list given)."""
    binary = os.path.join(os.environ.get("ZX_BINARY_DIR", ""), "zeltix")
    if not os.path.exists(binary):
        pytest.fail(f"the shell {binary} is not built; run the tests through ctest, which sets ZX_BINARY_DIR")

    def run(args, cwd):
        argv = [binary, "-c", args] if isinstance(args, str) else [binary, *args]
        return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=300)

    return run


@pytest.fixture
def people(tmp_path):
    """people.dbf with a production index tag NAME, five records, exclusive."""
    t = zeltix.create(tmp_path / "people.dbf", ["NAME C(12)", "AGE N(3)", "CITY C(10)"])
    for name, age, city in [("Eve", 41, "Cork"), ("Ann", 31, "Bath"), ("Dan", 25, "Cork"),
                            ("Bob", 58, "Ayr"), ("Cat", 19, "Bath")]:
        t.append(NAME=name, AGE=age, CITY=city)
    t.create_order("NAME", "NAME")
    yield t
    t.close()


def need(module):
    """The module, or the test skipped without it -- failed instead when
    ZX_REQUIRE_INTEROP is set (CI installs every package, so nothing may skip)."""
    if os.environ.get("ZX_REQUIRE_INTEROP"):
        return __import__(module)
    return pytest.importorskip(module)
