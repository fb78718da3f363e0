"""The guide's examples: every python block of docs/python.md runs, in
order, in one namespace in a scratch folder, and each print(...) followed
by a comment prints what the comment says."""

import contextlib
import io
import os
import re


GUIDE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def blocks():
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


def test_the_guide_has_a_five_line_tour_first():
    first = blocks()[0].strip().splitlines()
    assert len(first) == 5 and first[0] == "import zeltix"


def test_every_example_of_the_guide_runs_and_prints_what_it_says(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for n, code in enumerate(blocks(), start=1):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, f"docs/python.md block {n}", "exec"), namespace)
        printed = out.getvalue().splitlines()
        prints = [line for line in code.splitlines() if line.strip().startswith("print(")]
        assert len(printed) == len(prints), f"block {n}: one line for each print"
        for line, got in zip(prints, printed):
            said = re.search(r"\)\s+#\s(.*)$", line)
            if said:
                assert got == said.group(1).strip(), f"block {n}: {line.strip()}"
