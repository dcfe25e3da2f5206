"""The command over many documents: folders walked, results in input order
whatever the parallelism, JSON Lines, exit statuses, writing over many
documents, the table and the progress display on a terminal."""

from __future__ import annotations

import base64
import csv
import io
import json
import os
import select
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest
import vantrel
from cli_support import COMMAND, DOCX, DOCX_DECLARED, EPUB, ODT, STORE, WALKED, json_lines, posix_only, run
from dependencies import needed
from messages import EOCD_NOT_FOUND


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_verify_reports_each_document_in_order(tree, jobs, workers):
    result = run("verify", "--json", "-r", "books", "--jobs", jobs, cwd=tree)
    lines = json_lines(result.stdout)
    assert [line["path"] for line in lines] == WALKED
    assert [line["outcome"] for line in lines] == ["store", "failed", "no store", "placeholder", "no store"]
    assert lines[0] == {
        "path": "books/a/deep/two.epub",
        "outcome": "store",
        "has_manifest": True,
        "manifest_len": len(STORE),
        "is_valid_zip": True,
        "placeholder": False,
    }
    # Why a document cannot be read, which vantrel.verify does not say.
    assert lines[1]["error"] == {"kind": "ValueError", "message": EOCD_NOT_FOUND}
    assert lines[3]["placeholder"] is True
    assert result.returncode == 1  # a failure outranks the documents without a store
    assert result.stderr.decode().startswith("vantrel: 5 documents in ")
    assert result.stderr.decode().endswith(": 1 store, 1 failed, 2 no store, 1 placeholder\n")


def test_many_documents_in_parallel_keep_the_input_order(tmp_path, workers):
    names = []
    for number in range(120):
        name = f"doc{number:03}.epub"
        data = EPUB if number % 3 else vantrel.embed_manifest(EPUB, bytes(number))
        (tmp_path / name).write_bytes(data if number % 7 else b"broken")
        names.append(name)
    names.reverse()  # not the order of the folder
    serial = run("verify", "--json", "--jobs", "1", *names, cwd=tmp_path)
    parallel = run("verify", "--json", "--jobs", "4", *names, cwd=tmp_path)
    assert [line["path"] for line in json_lines(parallel.stdout)] == names
    assert parallel.stdout == serial.stdout
    assert parallel.returncode == serial.returncode == 1


@pytest.fixture
def shelves(tmp_path):
    """books/ with twelve shelves of two folders each, documents at every
    level, some signed or broken, a shelf to exclude and notes to leave out:
    enough folders that forked workers walk some of them."""
    books = tmp_path / "books"
    for shelf in range(12):
        for folder in ("x", "y/deeper"):
            (books / f"f{shelf:02}" / folder).mkdir(parents=True)
        for number, place in enumerate(("", "x", "y", "y/deeper")):
            document = EPUB if (shelf + number) % 3 else vantrel.embed_manifest(EPUB, STORE)
            (books / f"f{shelf:02}" / place / f"d{number}.epub").write_bytes(document)
        (books / f"f{shelf:02}" / "x" / "notes.txt").write_bytes(b"not a ZIP archive")
        (books / f"f{shelf:02}.epub").write_bytes(b"broken" if shelf % 5 == 0 else EPUB)  # between two shelves
    (books / "skipped" / "inner").mkdir(parents=True)
    (books / "skipped" / "inner" / "hidden.epub").write_bytes(EPUB)
    return tmp_path


SEARCHES = {
    "the whole tree": ["-r", "books"],
    "filtered": ["-r", "books", "--include", "*.epub", "--exclude", "skip*"],
    "a shelf named again": ["-r", "books", "books/f03", "books/f05/y"],
}


@pytest.mark.parametrize("search", SEARCHES.values(), ids=SEARCHES)
def test_workers_that_walk_show_what_one_process_does(shelves, search, workers):
    serial = run("verify", "--json", "--jobs", "1", *search, cwd=shelves)
    parallel = run("verify", "--json", "--jobs", "2", *search, cwd=shelves)
    assert len(json_lines(serial.stdout)) > 48
    assert (parallel.stdout, parallel.returncode) == (serial.stdout, serial.returncode)
    assert parallel.stderr.split(b" in ")[0] == serial.stderr.split(b" in ")[0]


@pytest.mark.parametrize("search", SEARCHES.values(), ids=SEARCHES)
def test_a_plan_leaves_folders_to_the_workers_and_finds_what_a_walk_does(shelves, search, monkeypatch):
    from vantrel_cli.chunks import plan, unfolded
    from vantrel_cli.command import parser
    from vantrel_cli.walk import Search, Unwalked, find

    monkeypatch.chdir(shelves)
    args = parser("verify").parse_args(["verify", *search])
    found = Search(
        recursive=args.recursive,
        follow_symlinks=args.follow_symlinks,
        include=tuple(args.include),
        exclude=tuple(args.exclude),
    )
    chunks = plan(args.documents, found, jobs=2)
    assert any(isinstance(chunk[0], Unwalked) for chunk in chunks)
    documents = [document for chunk in chunks for document in unfolded(chunk)]
    assert documents == find(args.documents, found)


# (command line, exit status) over several documents: the worst of theirs.
STATUSES = {
    "every document carries a store": ("verify books/a/deep/two.epub books/b/stamp.epub", 0),
    "one carries none": ("verify books/a/deep/two.epub books/a/one.epub", 3),
    "one cannot be read": ("verify books/a/notes.txt books/a/one.epub", 1),
    "one is missing": ("verify books/gone.epub books/a/deep/two.epub", 1),
    "read: one carries none": ("read --output-dir stores books/a/one.epub books/a/deep/two.epub", 3),
    "remove: no store is no failure": ("remove --output-dir out books/a/one.epub books/b/three.epub", 0),
    "embed --if-absent over a tree": ("embed --if-absent --in-place -r books --include *.epub --store store.c2pa", 0),
    "several documents and -o": ("remove -o out.epub books/a/one.epub books/b/three.epub", 2),
    "read of several, nowhere to put the stores": ("read books/a/one.epub books/a/deep/two.epub", 2),
    "embed without a store": ("embed --in-place books/a/one.epub", 2),
}


@pytest.mark.smoke
@pytest.mark.parametrize("command, status", STATUSES.values(), ids=STATUSES)
def test_exit_status_of_many_documents(tree, command, status, workers):
    result = run(*command.split(), cwd=tree)
    assert result.returncode == status, result.stderr


def test_json_errors_name_their_kind(tree):
    result = run(
        "remove",
        "--json",
        "--output-dir",
        "books/a",
        "books/gone.epub",
        "books/a/deep/two.epub",
        cwd=tree,
    )
    gone, two = json_lines(result.stdout)
    assert gone["error"] == {
        "kind": "OSError",
        "message": "cannot read books/gone.epub: No such file or directory",
        "errno": 2,
    }
    assert two["outcome"] == "removed" and two["target"] == "books/a/books/a/deep/two.epub"


@posix_only("FIFOs")
def test_walking_passes_over_links_and_special_files_unless_asked(tree):
    books = tree / "books"
    (books / "b" / "link.epub").symlink_to("three.epub")
    (books / "linked").symlink_to("a", target_is_directory=True)
    os.mkfifo(books / "b" / "pipe.epub")  # reading it would wait for ever
    plain = run("verify", "--json", "-r", "books", "--include", "*.epub", cwd=tree)
    assert [line["path"] for line in json_lines(plain.stdout)] == [p for p in WALKED if p.endswith(".epub")]
    followed = run("verify", "--json", "-r", "-L", "books", "--exclude", "deep", "--include", "*.epub", cwd=tree)
    assert [line["path"] for line in json_lines(followed.stdout)] == [
        "books/a/one.epub",
        "books/b/link.epub",
        "books/b/stamp.epub",
    ]  # books/linked is books/a again: each folder is walked once; three.epub is link.epub


@pytest.mark.smoke
def test_in_place_over_many_documents(tree):
    books = tree / "books"
    before = {path: (path.read_bytes(), path.stat().st_ino) for path in books.rglob("*") if path.is_file()}
    result = run("embed", "--if-absent", "--json", "--in-place", "-r", "books", "store.c2pa", "--jobs", "2", cwd=tree)
    lines = {line["path"]: line for line in json_lines(result.stdout)}
    assert result.returncode == 1  # notes.txt
    assert lines["books/a/notes.txt"]["outcome"] == "failed"
    for name in ("books/a/one.epub", "books/b/three.epub"):
        assert lines[name]["outcome"] == "embedded" and lines[name]["written"] is True
        assert (tree / name).read_bytes() == vantrel.embed_manifest(EPUB, STORE)
    # A signed store and the placeholder are never replaced with --if-absent.
    assert lines["books/b/stamp.epub"]["outcome"] == "skipped"
    for name in ("books/a/deep/two.epub", "books/b/stamp.epub", "books/a/notes.txt"):
        data, inode = before[tree / name]
        assert ((tree / name).read_bytes(), (tree / name).stat().st_ino) == (data, inode)

    again = run("remove", "--in-place", "--json", "-r", "books", "--include", "*.epub", cwd=tree)
    unchanged = run("remove", "--in-place", "--json", "-r", "books", "--include", "*.epub", cwd=tree)
    assert {line["outcome"] for line in json_lines(again.stdout)} == {"removed"}
    # Nothing to remove: the file is left alone, same inode, no new write.
    inodes = {path: path.stat().st_ino for path in books.rglob("*.epub")}
    assert {line["outcome"] for line in json_lines(unchanged.stdout)} == {"no store"}
    assert {line["written"] for line in json_lines(unchanged.stdout)} == {False}
    assert {path: path.stat().st_ino for path in books.rglob("*.epub")} == inodes


@pytest.mark.smoke
def test_dry_run_writes_nothing(tree):
    files = sorted(tree.rglob("*"))
    contents = {path: path.read_bytes() for path in files if path.is_file()}
    result = run("embed", "--dry-run", "--output-dir", "out", "-r", "books", "--placeholder", "100", cwd=tree)
    assert result.returncode == 1  # notes.txt would fail
    assert "embedded a manifest store of 100 bytes (dry run: nothing written)" in result.stdout.decode()
    # The summary says what would have been done, not that it was.
    summary = result.stderr.decode().splitlines()[-1]
    assert summary.startswith("vantrel: 5 documents in ") and " s (dry run): " in summary
    assert sorted(summary.split(" (dry run): ")[1].split(", ")) == ["1 failed", "would embed 2", "would replace 2"]
    assert sorted(tree.rglob("*")) == files
    assert {path: path.read_bytes() for path in files if path.is_file()} == contents


@pytest.mark.smoke
def test_output_dir_mirrors_the_tree(tree):
    result = run("remove", "--output-dir", "plain", "-r", "books", "--exclude", "*.txt", cwd=tree)
    assert result.returncode == 0, result.stderr
    written = sorted(p.relative_to(tree / "plain").as_posix() for p in (tree / "plain").rglob("*.epub"))
    assert written == [p for p in WALKED if p.endswith(".epub")]
    for name in written:
        assert (tree / "plain" / name).read_bytes() == EPUB
    escape = run("remove", "--output-dir", "plain", "../outside.epub", "books/a/one.epub", cwd=tree)
    assert escape.returncode == 1 and b"lies outside the current folder" in escape.stdout


# Warnings that readers of the format drop or refuse the store.
WARNINGS = {
    "ODF": (ODT, "LibreOffice refuses to open an ODF document that carries a manifest store"),
    "OOXML without the media type": (DOCX, "[Content_Types].xml does not declare application/c2pa"),
    "OOXML that declares it": (DOCX_DECLARED, None),
    "EPUB": (EPUB, None),
}


@pytest.mark.parametrize("document, warning", WARNINGS.values(), ids=WARNINGS)
def test_embed_warns_where_readers_drop_the_store(tmp_path, document, warning):
    (tmp_path / "doc").write_bytes(document)
    (tmp_path / "store.c2pa").write_bytes(STORE)
    result = run("embed", "--allow-odf", "doc", "store.c2pa", "-o", "signed", cwd=tmp_path)
    as_json = run(
        "embed",
        "--allow-odf",
        "--json",
        "doc",
        "doc",
        "--store",
        "store.c2pa",
        "--output-dir",
        "out",
        cwd=tmp_path,
    )
    assert result.returncode == as_json.returncode == 0
    if warning is None:
        assert result.stderr == b""
        assert all("warnings" not in line for line in json_lines(as_json.stdout))
    else:
        assert result.stderr.decode().startswith(f"vantrel: warning: doc: {warning}")
        assert all(line["warnings"][0].startswith(warning) for line in json_lines(as_json.stdout))


@pytest.fixture
def office_tree(tmp_path):
    """Four DOCX that do not declare the store's media type, one that does, an
    EPUB and a file that is no archive."""
    for number in range(4):
        (tmp_path / f"report{number}.docx").write_bytes(DOCX)
    (tmp_path / "declared.docx").write_bytes(DOCX_DECLARED)
    (tmp_path / "book.epub").write_bytes(EPUB)
    (tmp_path / "notes.txt").write_bytes(b"not a ZIP archive")
    return tmp_path


UNDECLARED = "[Content_Types].xml does not declare application/c2pa"
LOUDNESS = {
    # option: (warning lines, rows on standard output)
    "default": ([], 1, 7),
    "--verbose": (["--verbose"], 4, 7),
    "--quiet": (["--quiet"], 0, 1),
}


@pytest.mark.parametrize("options, warned, rows", LOUDNESS.values(), ids=LOUDNESS)
def test_warnings_are_counted_once_per_kind(office_tree, options, warned, rows):
    documents = sorted(path.name for path in office_tree.iterdir())
    # Named, not walked: an output folder inside a walked one is refused.
    result = run("embed", *options, "--placeholder", "64", "--output-dir", "out", *documents, cwd=office_tree)
    assert result.returncode == 1  # notes.txt
    errors = result.stderr.decode().splitlines()
    warnings = [line for line in errors if line.startswith("vantrel: warning: ")]
    assert len(warnings) == warned
    assert all(UNDECLARED in line and "report" in line for line in warnings)
    assert errors[-1].endswith(": 6 embedded, 1 failed; 4 DOCX do not declare application/c2pa"), errors[-1]
    assert len(errors) == warned + 1  # and the summary; --quiet shows no progress either
    lines = result.stdout.decode().splitlines()
    assert len(lines) == rows
    if options == ["--quiet"]:
        assert lines[0].startswith("failed") and "notes.txt" in lines[0]


def not_utf8_name(folder: Path) -> Path:
    name = os.fsdecode(b"caf\xe9 \xff.epub")  # Latin-1, as an old archive or share names it
    try:
        (folder / name).write_bytes(EPUB)
    except (OSError, UnicodeEncodeError):
        pytest.skip("the file system takes only UTF-8 names")
    return folder / name


def test_a_name_that_is_not_utf8_is_carried_exactly(tmp_path):
    path = not_utf8_name(tmp_path)
    (line,) = json_lines(run("verify", "--json", "-r", ".", cwd=tmp_path).stdout)
    assert line["path"] == "./caf\ufffd \ufffd.epub"  # what a person reads
    assert base64.b64decode(line["path_bytes"]) == b"./" + os.fsencode(path.name)  # what a program opens
    (row,) = csv.DictReader(io.StringIO(run("verify", "--format", "csv", "-r", ".", cwd=tmp_path).stdout.decode()))
    assert (row["path"], row["path_bytes"]) == (line["path"], line["path_bytes"])


def test_each_json_line_is_written_as_json_dumps_writes_it(tmp_path):
    """Byte for byte, as a program that compares or greps the lines sees
    them: ", " and ": " between the fields, each character beyond ASCII
    escaped, a failure's error nested."""
    (tmp_path / "caf\u00e9.epub").write_bytes(EPUB)
    (tmp_path / "torn.epub").write_bytes(EPUB[:-1])
    lines = run("verify", "--json", "-r", ".", cwd=tmp_path).stdout.decode("ascii").splitlines()
    assert [json.loads(line)["outcome"] for line in lines] == ["no store", "failed"]
    assert all(line == json.dumps(json.loads(line)) for line in lines), lines
    assert '"path": "./caf\\u00e9.epub"' in lines[0]


CSV_CASES = {
    "verify": ["verify"],
    "embed": ["embed", "--placeholder", "8", "--output-dir", "out"],
    "members": ["members"],
    "range": ["range"],
}


@pytest.mark.parametrize("command", CSV_CASES.values(), ids=CSV_CASES)
def test_csv_has_one_header_and_the_fields_of_the_json(tree, command):
    as_json = json_lines(run(*command, "--json", "-r", "books", cwd=tree).stdout)
    shutil_rmtree(tree / "out")
    as_csv = run(*command, "--format", "csv", "-r", "books", cwd=tree).stdout.decode()
    header, *rows = list(csv.reader(io.StringIO(as_csv)))
    assert header[:3] == ["path", "path_bytes", "outcome"] and len(set(header)) == len(header)
    assert len(rows) == len(as_json) == len(WALKED)
    for line, row in zip(as_json, rows):
        cells = dict(zip(header, row))
        flat = {
            f"{key}.{inner}" if isinstance(value, dict) else key: inner_value
            for key, value in line.items()
            for inner, inner_value in (value.items() if isinstance(value, dict) else [(None, value)])
        }
        assert set(flat) <= set(header), set(flat) - set(header)  # every field has its column
        for column, value in flat.items():
            expected = json.dumps(value) if isinstance(value, (bool, list)) else str(value)
            assert cells[column] == expected, column
        assert all(cells[column] == "" for column in set(header) - set(flat))


def shutil_rmtree(path: Path) -> None:
    import shutil

    shutil.rmtree(path, ignore_errors=True)


@posix_only("SIGPIPE")
def test_a_pipe_closed_after_the_first_line_ends_quietly(tmp_path):
    for number in range(3000):
        (tmp_path / f"d{number:04}.epub").write_bytes(EPUB)
    process = subprocess.Popen(
        [str(COMMAND), "verify", "--json", "-r", ".", "--jobs", "2"],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert json.loads(process.stdout.readline())["outcome"] == "no store"  # | head -1
    process.stdout.close()
    stderr = process.stderr.read()
    assert (process.wait(timeout=60), stderr) == (-signal.SIGPIPE, b"")


@posix_only("FIFOs, and a death by SIGTERM")
def test_termination_reaches_the_workers_and_leaves_no_temporary_file(tree, workers):
    """SIGTERM to the command while its workers write: they remove their
    temporary files, and the command dies of the signal."""
    books = tree / "books"
    for number in range(40):
        (books / f"extra{number:02}.epub").write_bytes(EPUB)
    os.mkfifo(tree / "waiting.epub")  # holds one worker until the signal
    documents = [str(p.relative_to(tree)) for p in sorted(books.glob("extra*.epub"))]
    process = subprocess.Popen(
        [str(COMMAND), "embed", "--in-place", "--store", "store.c2pa", "--jobs", "2", "waiting.epub", *documents],
        cwd=tree,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + 30
    while any(vantrel.verify((tree / d).read_bytes())["manifest_len"] == 0 for d in documents[-5:]):
        assert time.monotonic() < deadline, "the other worker never finished"
        time.sleep(0.05)
    process.send_signal(signal.SIGTERM)
    stderr = process.stderr.read()
    assert (process.wait(timeout=30), stderr) == (-signal.SIGTERM, b"")
    assert [p.name for p in tree.rglob("*.tmp")] == []


def holder_of(fifo: Path, pid: int) -> int | None:
    """The child of process pid that has the FIFO open, if one has yet."""
    listed = Path(f"/proc/{pid}/task/{pid}/children")
    if not listed.exists():
        pytest.skip("needs /proc/PID/task/PID/children (Linux)")
    for child in listed.read_text().split():
        try:
            opened = [os.readlink(fd) for fd in Path(f"/proc/{child}/fd").iterdir()]
        except OSError:
            continue  # ended meanwhile
        if str(fifo) in opened:
            return int(child)
    return None


@posix_only("a worker killed by SIGKILL")
def test_a_worker_killed_midway_fails_the_run(tree, workers):
    """A worker that dies (the OOM killer, a stray kill -9) while it holds
    documents fails the run: each of its documents is reported, with how the
    worker ended, and the summary is said."""
    fifo = tree / "waiting.epub"
    os.mkfifo(fifo)  # holds one worker until it is killed
    process = subprocess.Popen(
        [str(COMMAND), "verify", "--json", "--jobs", "2", "waiting.epub", *WALKED, *WALKED],
        cwd=tree,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + 30
    while True:  # a worker opens the FIFO, then waits on what is written
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            assert time.monotonic() < deadline, "no worker opened the FIFO"
            time.sleep(0.02)
    while (holder := holder_of(fifo, process.pid)) is None:
        assert time.monotonic() < deadline, "no worker holds the FIFO"
        time.sleep(0.02)
    os.kill(holder, signal.SIGKILL)
    stdout, stderr = process.communicate(timeout=30)
    os.close(writer)
    said = stderr.decode().splitlines()
    assert (process.returncode, said[0]) == (
        1,
        "vantrel: a worker process ended by SIGKILL (out of memory?) without finishing its documents",
    )
    assert said[-1].startswith("vantrel: ") and " failed" in said[-1]
    lines = json_lines(stdout)
    assert lines[0] == {
        "path": "waiting.epub",
        "outcome": "failed",
        "error": {
            "kind": "lost",
            "message": "its worker process ended by SIGKILL (out of memory?) before it was reported",
        },
    }
    # Every document is reported, each file once; those of the lost chunks as lost.
    reported = [line["path"] for line in lines]
    assert sorted(set(reported)) == sorted({"waiting.epub", *WALKED}) and len(reported) == len(set(reported))
    for line in lines:
        if line["outcome"] == "failed" and line["path"] != "books/a/notes.txt":
            assert line["error"]["kind"] == "lost", line


# A terminal: the table on standard output, the progress display on standard error.
def on_terminal(args: list[str], cwd: Path, feed: list[tuple[Path, bytes]], extra_env: dict, total: int = 10) -> str:
    """Runs the command with both outputs on one pseudo-terminal. Each FIFO
    in feed gets its document once the command waits on it, the first after
    the progress display's delay, the next once the display has shown."""
    pty = pytest.importorskip("pty", reason="needs a pseudo-terminal (POSIX)")
    fcntl = pytest.importorskip("fcntl")
    termios = pytest.importorskip("termios")
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    env = {**os.environ, **extra_env}
    process = subprocess.Popen(
        [str(COMMAND), *args],
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=terminal,
        stderr=terminal,
        env=env,
    )
    os.close(terminal)
    shown = b""

    def read_for(seconds: float) -> None:
        nonlocal shown
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if select.select([controller], [], [], left)[0]:
                try:
                    chunk = os.read(controller, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                shown += chunk

    def opened_by_the_command(fifo: Path) -> int:
        # Opening a FIFO to write without blocking fails (ENXIO) until a reader
        # has it open: then the command waits on it, its display started.
        deadline = time.monotonic() + 60
        while True:
            try:
                return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                assert time.monotonic() < deadline, shown
                read_for(0.05)

    try:
        first, *rest = feed
        writer = opened_by_the_command(first[0])
        read_for(0.8)  # longer than the display waits before it shows
        os.set_blocking(writer, True)
        with os.fdopen(writer, "wb") as fifo_file:
            fifo_file.write(first[1])
        for fifo, data in rest:
            deadline = time.monotonic() + 30
            while f"/{total}".encode() not in shown and f"/{total:,}".encode() not in shown:  # the display
                assert time.monotonic() < deadline, shown
                read_for(0.1)
            fifo.write_bytes(data)
        deadline = time.monotonic() + 60
        while process.poll() is None:  # reading, so that a full terminal does not hold it up
            assert time.monotonic() < deadline, "the command did not finish"
            read_for(0.1)
        assert process.returncode in (0, 3)
        read_for(0.3)
    finally:
        if process.poll() is None:
            process.kill()
        os.close(controller)
    return shown.decode(errors="replace")


@posix_only("a pseudo-terminal and FIFOs")
def display_env(display: str, tmp_path: Path) -> dict:
    """What the command's environment needs for the display: tqdm's, or the
    plain count of the command without its optional dependency."""
    if display == "tqdm":
        needed("tqdm")
        return {}
    hidden = tmp_path / "hidden"
    (hidden / "tqdm").mkdir(parents=True)
    (hidden / "tqdm" / "__init__.py").write_text("raise ImportError('not installed')\n")
    return {"PYTHONPATH": str(hidden)}


def between_two_fifos(tmp_path: Path, suffix: str = "") -> tuple:
    """Eight documents, half of them signed, named d0SUFFIX.epub to
    d7SUFFIX.epub, between two FIFOs that hold the run until they are fed:
    the FIFOs, and every name in the order given to the command."""
    folder = tmp_path / "docs"
    folder.mkdir()
    for number in range(8):
        (folder / f"d{number}{suffix}.epub").write_bytes(EPUB if number % 2 else vantrel.embed_manifest(EPUB, STORE))
    first, second = folder / "waiting1.epub", folder / "waiting2.epub"
    os.mkfifo(first)
    os.mkfifo(second)
    return first, second, [str(first), *sorted(str(p) for p in folder.glob("d*")), str(second)]


@pytest.mark.parametrize("display", ["tqdm", "plain"])
def test_table_and_progress_on_a_terminal(tmp_path, display):
    extra_env = display_env(display, tmp_path)
    first, second, names = between_two_fifos(tmp_path, "\x1b[2J")
    shown = on_terminal(["verify", "--jobs", "1", *names], tmp_path, [(first, EPUB), (second, EPUB)], extra_env)

    # A row may follow what erased the display on its line.
    lines = [line.rsplit("\r", 1)[-1].replace("\x1b[K", "") for line in shown.replace("\r\n", "\n").split("\n")]
    rows = [line for line in lines if ".epub" in line]
    assert any(row.startswith("no store     ") and row.endswith("waiting1.epub: no manifest store") for row in rows)
    assert any(row.startswith("store        ") and "d0^[[2J.epub: manifest store of" in row for row in rows)
    assert "\x1b[2J" not in shown  # a name cannot clear the screen
    if display == "tqdm":
        assert "vantrel:" in shown and "doc" in shown and "/10" in shown
    else:
        assert "vantrel: " in shown and "/10 documents" in shown
    assert "vantrel: 10 documents in " in shown  # the summary


@pytest.mark.parametrize("display", ["tqdm", "plain"])
def test_rows_go_above_a_display_that_is_not_redrawn_for_each(tmp_path, display):
    """Standard output and standard error on one terminal, many documents: the
    rows come out whole and in order, gathered above the display, which is
    drawn a few times a second, not around every row."""
    extra_env = display_env(display, tmp_path)
    folder = tmp_path / "docs"
    folder.mkdir()
    count = 1500
    for number in range(count):
        (folder / f"d{number:04}.epub").write_bytes(EPUB)
    first, last = folder / "a-waiting.epub", folder / "z-waiting.epub"
    os.mkfifo(first)
    os.mkfifo(last)
    names = [f"docs/{p.name}" for p in sorted(folder.iterdir())]
    total = len(names)
    # Named one by one: the walk of -r passes over FIFOs.
    shown = on_terminal(["verify", "--jobs", "2", *names], tmp_path, [(first, EPUB), (last, EPUB)], extra_env, total)

    lines = [line.rsplit("\r", 1)[-1].replace("\x1b[K", "") for line in shown.replace("\r\n", "\n").split("\n")]
    rows = [line for line in lines if line.endswith(": no manifest store")]
    assert rows == [f"no store     {name}: no manifest store" for name in names]
    draws = shown.count("%|") if display == "tqdm" else shown.count(f"/{total:,} documents (")
    assert 1 <= draws <= 30, draws  # not one for each of 1,500 rows
    assert lines[-2].startswith(f"vantrel: {total:,} documents in "), lines[-3:]  # the display erased


def test_the_time_left_counts_from_the_first_document(monkeypatch, capfd):
    """Workers that take five seconds to start, then a thousand documents a
    second: the first estimate says about twenty seconds, not hours."""
    from vantrel_cli import progress

    now = [1000.0]
    monkeypatch.setattr(progress.time, "monotonic", lambda: now[0])
    display = progress.PlainProgress(20_000)
    now[0] += 5.0
    display.show(64, "", ())  # the first chunk
    for _ in range(30):
        now[0] += 0.1
        for _ in range(2):
            display.show(50, "", ())
    display.close()
    estimates = [part.split(" left")[0] for part in capfd.readouterr().err.split("about ")[1:]]
    assert estimates, "no estimate after three seconds of documents"
    assert all(estimate.endswith(" s") and 15 <= int(estimate[:-2]) <= 25 for estimate in estimates), estimates


def deep_tree(top: Path, depth: int = 5000, every: int = 500) -> list[str]:
    """top/deep: folders nested `depth` deep, each named d, a document in
    every `every`-th; their paths run far past PATH_MAX, so the tree is made
    a folder at a time, relative to the one before. The documents' paths, in
    the order of a walk (d comes before doc...)."""
    fd = os.open(top, os.O_RDONLY)
    os.mkdir("deep", dir_fd=fd)
    made = []
    path = "deep"
    for level in range(depth + 1):
        inner = os.open("deep" if level == 0 else "d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
        if level and level % every == 0:
            written = os.open(f"doc{level}.epub", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(written, EPUB)
            os.close(written)
            made.append(f"{path}/doc{level}.epub")
        if level < depth:
            os.mkdir("d", dir_fd=fd)
            path += "/d"
    os.close(fd)
    return made[::-1]


def read_deep(top: Path, relative: str) -> bytes:
    """A file however deep, read by way of its folders' descriptors."""
    *folders, name = relative.split("/")
    fd = os.open(top, os.O_RDONLY)
    for folder in folders:
        inner = os.open(folder, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    try:
        document = os.open(name, os.O_RDONLY, dir_fd=fd)
        with os.fdopen(document, "rb") as opened:
            return opened.read()
    finally:
        os.close(fd)


@pytest.fixture
def deep(tmp_path):
    """deep_tree's folder and documents; removed by rm, which walks by
    descriptors too (shutil.rmtree, and pytest's clean-up, would recurse)."""
    yield tmp_path, deep_tree(tmp_path)
    subprocess.run(["rm", "-rf", "deep"], cwd=tmp_path, check=True)


DEEP_RUNS = {
    "verify --jobs 1": (["verify", "--jobs", "1"], "no store"),
    "verify -L": (["verify", "-L", "--jobs", "2"], "no store"),
    "verify by workers that walk": (["verify", "--jobs", "8"], "no store"),
    "embed --in-place": (["embed", "--in-place", "--placeholder", "64", "--jobs", "2"], "embedded"),
    # Each file once, also where its path is too long to be looked up whole.
    "embed --in-place, the tree named twice": (["embed", "deep", "--in-place", "--placeholder", "64"], "embedded"),
}


@posix_only("folders opened relative to their folder's descriptor")
@pytest.mark.parametrize("options, outcome", DEEP_RUNS.values(), ids=DEEP_RUNS)
def test_a_tree_deeper_than_a_path_can_name_is_walked_whole(deep, options, outcome):
    """5,000 nested folders, a document every 500: as find lists them, each
    reported under its whole path, 10,000 characters long at the deepest."""
    tmp_path, documents = deep
    result = run(options[0], "--json", "-r", "deep", *options[1:], cwd=tmp_path)
    assert result.stderr.decode().startswith("vantrel: 10 documents in "), result.stderr
    lines = json_lines(result.stdout)
    assert [line["path"] for line in lines] == documents
    assert {line["outcome"] for line in lines} == {outcome}
    assert len(documents[0]) > 10_000
    for document in documents:
        expected = vantrel.embed_manifest(EPUB, bytes(64)) if outcome == "embedded" else EPUB
        assert read_deep(tmp_path, document) == expected
    leftover = subprocess.run(["find", "deep", "-name", "*.tmp"], cwd=tmp_path, capture_output=True, check=True)
    assert leftover.stdout == b""


@posix_only("a limit on open files (RLIMIT_NOFILE)")
def test_a_deep_tree_wider_at_every_level_is_walked_within_few_open_files(tmp_path):
    """At each of 300 levels a folder to go deeper and one that holds a
    document: each level's second folder is opened after the levels below it
    are walked, with no more files open than a low limit allows."""
    resource = pytest.importorskip("resource")
    path = tmp_path / "wide"
    expected = []
    for _ in range(300):
        (path / "b").mkdir(parents=True)
        (path / "b" / "doc.epub").write_bytes(EPUB)
        expected.append(str((path / "b" / "doc.epub").relative_to(tmp_path)))
        path = path / "a"

    def few_files() -> None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (128, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    for options in (["--jobs", "1"], ["-L", "--jobs", "1"]):
        result = run("verify", "--json", "-r", "wide", *options, cwd=tmp_path, preexec_fn=few_files)
        assert result.returncode == 3, result.stderr
        assert [line["path"] for line in json_lines(result.stdout)] == expected[::-1]


# A write that the command cannot clean up after: the process killed once
# the new file is written, before its rename.
KILLED_BEFORE_THE_RENAME = """
import os, signal, stat, sys
import vantrel_cli
from vantrel_cli import system
real = system.calls.fsync
def killed(fd):
    if stat.S_ISREG(os.fstat(fd).st_mode):
        os.kill(os.getpid(), signal.SIGKILL)
    real(fd)
system.calls.fsync = killed
sys.exit(vantrel_cli.main(sys.argv[1:]))
"""


@posix_only("SIGKILL, and find")
def test_a_temporary_file_left_by_sigkill_is_passed_over_and_found_by_its_name(tree):
    """What SIGKILL (or a power cut) leaves is named so that the walk passes
    over it, and the Command line page's find command removes it alone."""
    killed = subprocess.run(
        [
            sys.executable,
            "-c",
            KILLED_BEFORE_THE_RENAME,
            "embed",
            "--in-place",
            "--placeholder",
            "8",
            "books/a/one.epub",
        ],
        cwd=tree,
        capture_output=True,
        timeout=60,
    )
    assert killed.returncode == -signal.SIGKILL
    (left,) = [p for p in (tree / "books").rglob("*") if p.name.startswith(".")]
    assert left.parent == tree / "books" / "a" and left.name.startswith(".one.epub.vantrel-")
    assert (tree / "books" / "a" / "one.epub").read_bytes() == EPUB
    (tree / "books" / "b" / ".three.epub.1234abcd.tmp").write_bytes(EPUB)  # not the command's: walked
    walked = run("verify", "--json", "-r", "books", cwd=tree)
    assert [line["path"] for line in json_lines(walked.stdout)] == sorted([*WALKED, "books/b/.three.epub.1234abcd.tmp"])
    # What the Command line page says to run, once no vantrel runs there.
    subprocess.run(["find", "books", "-name", ".*.vantrel-????????.tmp", "-type", "f", "-delete"], cwd=tree, check=True)
    assert not left.exists() and (tree / "books" / "b" / ".three.epub.1234abcd.tmp").exists()


# Names that hold line breaks, each of which a CSV field must quote.
BREAKING_NAMES = [
    "a\nb.epub",
    "\n.epub",
    "c\r.epub",
    "\r\n.epub",
    "d\n\n.epub",
    "e\rf\ng.epub",
    'q"\n.epub',
    "s,\r.epub",
]


@posix_only("line breaks in file names")
@pytest.mark.parametrize("command", [["verify"], ["embed", "--placeholder", "8", "--output-dir", "out"]], ids=str)
def test_csv_quotes_names_with_line_breaks_and_reads_back_a_row_each(tmp_path, command):
    for name in BREAKING_NAMES:
        (tmp_path / name).write_bytes(EPUB)
    names = sorted(BREAKING_NAMES)
    result = run(*command, "--format", "csv", *names, cwd=tmp_path)
    header, *rows = list(csv.reader(io.StringIO(result.stdout.decode(), newline="")))
    assert [row[header.index("path")] for row in rows] == names
    (alone,) = list(
        csv.DictReader(io.StringIO(run("verify", "--format", "csv", names[0], cwd=tmp_path).stdout.decode()))
    )
    assert alone["path"] == names[0]


@posix_only("a pseudo-terminal and FIFOs")
def test_quiet_keeps_the_progress_display_on_a_terminal(tmp_path):
    """--quiet leaves out the lines of the documents done, not the display:
    on a long run an operator still sees it move."""
    extra_env = display_env("plain", tmp_path)
    first, second, names = between_two_fifos(tmp_path)
    args = ["verify", "--quiet", "--jobs", "1", *names]
    shown = on_terminal(args, tmp_path, [(first, EPUB), (second, EPUB)], extra_env, total=10)
    assert "/10 documents" in shown  # the display
    assert ".epub" not in shown  # no document failed: none has a line
    assert "vantrel: 10 documents in " in shown  # the summary
