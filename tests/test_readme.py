"""The README and the pages of the documentation site as a user reads them:
every Python block runs as it stands, and the layout figure is what its script
draws today."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FIGURE = ROOT / "docs" / "layout.svg"
FIGURE_SCRIPT = ROOT / "docs" / "make_layout_figure.py"
# The page that shows the layout figure and says how it is drawn.
FIGURE_PAGE = ROOT / "docs" / "signing.md"


def python_blocks(page: Path) -> dict[str, str]:
    """Each ```python block of a page by the page and the heading above it,
    numbered within the heading."""
    blocks: dict[str, str] = {}
    heading, fence, lines = f"{page.relative_to(ROOT).as_posix()}: top", None, []
    for line in page.read_text().splitlines(keepends=True):
        if fence is None and line.startswith("```"):
            fence, lines = line[3:].strip(), []
        elif fence is not None and line.rstrip() == "```":
            if fence == "python":
                number = sum(name.startswith(heading + " #") for name in blocks) + 1
                blocks[f"{heading} #{number}"] = "".join(lines)
            fence = None
        elif fence is not None:
            lines.append(line)
        elif line.startswith("#"):
            heading = f"{page.relative_to(ROOT).as_posix()}: {line.lstrip('#').strip()}"
    assert fence is None, f"a code block of {page} is not closed"
    return blocks


BLOCKS = {name: source for page in PAGES for name, source in python_blocks(page).items()}


def test_the_pages_have_python_blocks():
    assert "README.md: A first example #1" in BLOCKS
    assert "docs/getting-started.md: Usage #1" in BLOCKS


@pytest.mark.parametrize("source", BLOCKS.values(), ids=BLOCKS)
def test_block_runs_on_its_own(tmp_path, source):
    # In a fresh interpreter and an empty folder: a block may use nothing that
    # another block or the checkout defines.
    script = tmp_path / "block.py"
    script.write_text(source)
    result = subprocess.run(
        [sys.executable, "-s", str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr


def test_the_readme_links_only_to_absolute_addresses_and_names_pages_that_exist():
    # The package index shows the README away from the repository, where a
    # relative link would point nowhere; the pages it names without a link
    # (the site has no address yet) must be there under those names.
    readme = (ROOT / "README.md").read_text()
    targets = re.findall(r"\]\(([^)\s]*)", readme) + re.findall(r"^\[[^\]]+\]:\s*(\S+)", readme, re.M)
    assert targets and [t for t in targets if not t.startswith(("https://", "#"))] == []
    named = set(re.findall(r"`((?:docs/)?[\w./-]+\.md|LICENSE|AUTHORS)`", readme))
    assert "docs/signing.md" in named
    assert [name for name in sorted(named) if not (ROOT / name).is_file()] == []


def test_figure_is_what_its_script_draws(tmp_path):
    drawn = tmp_path / "layout.svg"
    result = subprocess.run([sys.executable, str(FIGURE_SCRIPT), str(drawn)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert drawn.read_text() == FIGURE.read_text(), "run: python docs/make_layout_figure.py"
    page = FIGURE_PAGE.read_text()
    assert "](layout.svg)" in page
    assert "python docs/make_layout_figure.py" in page
    # The page's words about the picture name the shift that it shows.
    (shift,) = re.findall(r"moves back by (\d+) bytes", FIGURE.read_text())
    assert f"a {shift}-byte stub" in page and f"back by {shift} bytes" in page
