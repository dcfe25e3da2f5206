"""The installed command `vantrel`, run as a user runs it: the console script
that pip put next to this interpreter, on files in a temporary folder."""

from __future__ import annotations

import json
import os
import sys

import pytest
import vantrel
import vantrel_c2pa
from cli_support import COMMAND, OTHER_STORE, STORE, on_terminal, posix_only, run, snapshot
from messages import EOCD_NOT_FOUND
from vantrel_cli.system import FORKS_WORKERS

COMMANDS = [[], ["embed"], ["remove"], ["read"], ["verify"], ["members"], ["ranges"], ["range"]]


@pytest.mark.parametrize("command", COMMANDS, ids=str)
def test_help(command):
    result = run(*command, "--help")
    assert result.returncode == 0
    assert result.stdout.startswith(f"usage: vantrel {' '.join(command)}".rstrip().encode())


def test_runs_as_a_module_too():
    result = run("--version", command=(sys.executable, "-m", "vantrel_cli"))
    assert (result.returncode, result.stdout) == (0, f"vantrel {vantrel.__version__}\n".encode())


# Modules that a run need not import, each of which costs its start time:
# typing alone as much as all the rest of the command's own imports.
UNNEEDED = ("typing", "pickle", "shutil", "zipfile", "concurrent.futures", "multiprocessing")


@pytest.mark.parametrize(
    "args",
    [
        pytest.param(["verify", "book.epub"], id="one document"),
        pytest.param(["embed", "book.epub", "store.c2pa", "-o", "-"], id="one written"),
        pytest.param(
            ["verify", "--json", "-r", "."],
            id="a tree",
            # Elsewhere the workers are multiprocessing's, which needs pickle.
            marks=pytest.mark.skipif(not FORKS_WORKERS, reason="workers forked on POSIX but macOS"),
        ),
    ],
)
def test_a_run_imports_only_what_it_needs(files, args):
    script = (
        "import sys\n"
        "from vantrel_cli import main\n"
        f"status = main({args!r})\n"
        f"print(sorted(set({UNNEEDED!r}) & set(sys.modules)), file=sys.stderr)\n"
    )
    result = run("-c", script, command=(sys.executable,), cwd=files)
    assert result.stderr.decode().splitlines()[-1] == "[]"


# What a site hook leaves for the interpreter's exit, which the program's end
# without the teardown must still do: run an exit handler and flush what it
# printed, wait for a thread that is no daemon, and fail as the interpreter
# fails when that last flush cannot be written.
EXIT_HOOKS = {
    "handler": """
import atexit
atexit.register(print, "the handler ran")
""",
    "thread": """
import threading, time

def print_late():
    time.sleep(0.3)
    print("the thread ran")

threading.Thread(target=print_late).start()
""",
}


@pytest.mark.parametrize("hook", sorted(EXIT_HOOKS))
@pytest.mark.parametrize("full", [False, pytest.param(True, marks=posix_only("/dev/full"))], ids=["", "stdout full"])
def test_the_program_ends_as_the_interpreter_would(files, tmp_path_factory, hook, full):
    if full and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    site = tmp_path_factory.mktemp("site")
    (site / "sitecustomize.py").write_text(EXIT_HOOKS[hook])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(site), *filter(None, [os.environ.get("PYTHONPATH")])]))
    env.pop("PYTHONUNBUFFERED", None)  # what the hooks print waits in the buffer for the last flush

    def ending(*command: str) -> tuple[int, bytes]:
        if not full:
            result = run(*command[1:], command=command[:1], cwd=files, env=env)
            return result.returncode, result.stdout.splitlines()[-1]
        with open("/dev/full", "wb") as stdout:
            result = run(*command[1:], command=command[:1], cwd=files, env=env, stdout=stdout)
        return result.returncode, result.stderr.splitlines()[-1].split(b":")[0]

    # The interpreter alone, with the status of the program's run, ends as
    # the program must. Onto a full standard output, a run that writes
    # nothing there of its own.
    args, status = (["read", "signed.epub", "-o", "copy.c2pa"], 0) if full else (["verify", "book.epub"], 3)
    expected = ending(sys.executable, "-c", f"import sys; sys.exit({status})")
    assert ending(str(COMMAND), *args) == expected
    assert expected[0] == (120 if full else status)


@pytest.mark.smoke
def test_round_trip(files):
    book = (files / "book.epub").read_bytes()
    embedded = run("embed", "book.epub", "store.c2pa", "-o", "out.epub", cwd=files)
    assert embedded.returncode == 0, embedded.stderr
    assert embedded.stdout == f"out.epub: embedded a manifest store of {len(STORE)} bytes\n".encode()
    out = (files / "out.epub").read_bytes()
    assert out == vantrel.embed_manifest(book, STORE)
    assert (files / "book.epub").read_bytes() == book

    assert run("read", "out.epub", cwd=files).stdout == STORE
    assert run("read", "out.epub", "-o", "copy.c2pa", cwd=files).returncode == 0
    assert (files / "copy.c2pa").read_bytes() == STORE

    listing = run("members", "out.epub", cwd=files).stdout.decode().splitlines()
    rows = [line.split(maxsplit=2) for line in listing[1:]]
    start, length = vantrel.central_directory_range(out)
    assert rows == [
        *([str(s), str(n), name] for name, s, n in vantrel.collection_members(out)),
        [str(start), str(length), "(central directory to the end)"],
    ]
    assert run("range", "out.epub", cwd=files).stdout == f"{start} {length}\n".encode()


@pytest.mark.smoke
def test_ranges_are_the_hashed_ranges(files):
    signed = (files / "signed.epub").read_bytes()
    members, central = vantrel_c2pa.hashed_ranges(signed)
    listing = run("ranges", "signed.epub", cwd=files).stdout.decode().splitlines()
    assert [line.split(maxsplit=2) for line in listing[1:]] == [
        *([str(s), str(n), name] for name, s, n in members),
        *([str(s), str(n), "(central directory hash)"] for s, n in central),
    ]
    listed = json.loads(run("ranges", "--json", "signed.epub", cwd=files).stdout)
    assert listed == {
        "path": "signed.epub",
        "outcome": "listed",
        "members": [{"name": name, "start": s, "length": n} for name, s, n in members],
        "central_directory": [{"start": s, "length": n} for s, n in central],
    }


# document, what remove says, the exit status is 0 for both.
REMOVALS = {
    "a store": ("signed.epub", f"removed a store of {len(STORE)} bytes"),
    "no store": ("book.epub", "no manifest store: wrote an unchanged copy"),
}


@pytest.mark.smoke
@pytest.mark.parametrize("document, said", REMOVALS.values(), ids=REMOVALS)
def test_remove_says_what_it_did(files, document, said):
    before = (files / document).read_bytes()
    result = run("remove", document, "-o", "plain.epub", cwd=files)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == f"plain.epub: {said}\n".encode()
    assert (files / "plain.epub").read_bytes() == vantrel.remove_manifest(before)


# document, exit status, the report in words.
VERIFIED = {
    "a store": ("signed.epub", 0, f"signed.epub: manifest store of {len(STORE)} bytes\n"),
    "no store": ("book.epub", 3, "book.epub: no manifest store\n"),
    "no archive": ("notes.txt", 1, ""),
}


@pytest.mark.smoke
@pytest.mark.parametrize("document, status, words", VERIFIED.values(), ids=VERIFIED)
def test_verify(files, document, status, words):
    report = vantrel.verify((files / document).read_bytes())
    plain = run("verify", document, cwd=files)
    as_json = run("verify", "--json", document, cwd=files)
    assert plain.returncode == as_json.returncode == status
    assert plain.stdout == words.encode()
    assert json.loads(as_json.stdout) == report
    assert plain.stderr == as_json.stderr
    assert (plain.stderr != b"") == (status == 1)


@pytest.mark.smoke
@pytest.mark.parametrize("command", [["remove", "signed.epub"], ["embed", "signed.epub", "other.c2pa"]], ids=str)
def test_in_place_replaces_the_file_whole(files, command):
    (files / "other.c2pa").write_bytes(OTHER_STORE)
    signed = files / "signed.epub"
    signed.chmod(0o640)
    old = files / "old-link.epub"
    os.link(signed, old)  # a second name for the file as it was
    before = signed.read_bytes()

    result = run(*command, "--in-place", cwd=files)
    assert result.returncode == 0
    if command[0] == "remove":
        assert signed.read_bytes() == vantrel.remove_manifest(before)
    else:
        assert signed.read_bytes() == vantrel.embed_manifest(before, OTHER_STORE)
        said = f"embedded a manifest store of {len(OTHER_STORE)} bytes, replacing one of {len(STORE)} bytes"
        assert result.stdout == f"signed.epub: {said}\n".encode()
    # A new file took the name, so the old one is intact; nothing is left over.
    assert old.read_bytes() == before
    if os.name == "posix":  # Windows keeps a read-only bit alone
        assert signed.stat().st_mode & 0o777 == 0o640
    assert set(snapshot(files)) == {
        "book.epub",
        "notes.txt",
        "old-link.epub",
        "other.c2pa",
        "signed.epub",
        "store.c2pa",
    }


def test_writes_through_a_symbolic_link(files):
    (files / "link.epub").symlink_to("signed.epub")
    before = (files / "signed.epub").read_bytes()
    assert run("remove", "link.epub", "--in-place", cwd=files).returncode == 0
    assert (files / "link.epub").is_symlink()
    assert (files / "signed.epub").read_bytes() == vantrel.remove_manifest(before)


# (command line, exit status, what standard error says). Every one leaves the
# folder as it was: no output, no temporary file, no input changed.
REFUSALS = {
    "no destination": ("embed book.epub store.c2pa", 2, "one of the arguments -o/--output --in-place"),
    "two destinations": ("remove signed.epub -o x.epub --in-place", 2, "not allowed with argument"),
    "over the document": ("remove signed.epub -o signed.epub", 2, "refusing to overwrite the input"),
    "over the document by another path": ("embed book.epub store.c2pa -o ./book.epub", 2, "refusing"),
    "over the store": ("embed book.epub store.c2pa -o store.c2pa", 2, "overwrite the input store.c2pa"),
    "read over the document": ("read signed.epub -o signed.epub", 2, "refusing to overwrite the input"),
    "unknown command": ("sign book.epub", 2, "invalid choice: 'sign'"),
    "no command": ("", 2, "the following arguments are required: COMMAND"),
    "no document": ("embed gone.epub store.c2pa -o x.epub", 1, "cannot read gone.epub: No such file"),
    "no store": ("embed book.epub gone.c2pa -o x.epub", 1, "cannot read gone.c2pa: No such file"),
    "no folder": ("remove signed.epub -o no/such/x.epub", 1, "cannot write no/such/x.epub: No such file"),
    "a folder that is not there": ("remove signed.epub -o newdir/", 1, "cannot write newdir/: Not a directory"),
    "a file named as a folder": ("remove signed.epub -o book.epub/", 1, "cannot write book.epub/: Not a directory"),
    "a folder": ("remove signed.epub -o .", 1, "cannot write .: Is a directory"),
    "embed into no archive": ("embed notes.txt store.c2pa -o x.epub", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
    "remove in place from no archive": ("remove notes.txt --in-place", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
    "read from no archive": ("read notes.txt -o x.c2pa", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
    "read without a store": ("read book.epub -o x.c2pa", 3, "book.epub: no manifest store"),
    "verify no archive": ("verify notes.txt", 1, "notes.txt: not a ZIP archive that vantrel can read"),
    "members of no archive": ("members notes.txt", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
    "ranges of no archive": ("ranges notes.txt", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
    "range of no archive": ("range notes.txt", 1, f"notes.txt: {EOCD_NOT_FOUND}"),
}


@pytest.mark.smoke
@pytest.mark.parametrize("command, status, message", REFUSALS.values(), ids=REFUSALS)
def test_refusals(files, command, status, message):
    before = snapshot(files)
    result = run(*command.split(), cwd=files)
    assert result.returncode == status
    assert message in result.stderr.decode()
    assert result.stdout == b""
    assert snapshot(files) == before


@posix_only("a pseudo-terminal")
def test_read_refuses_to_write_to_a_terminal(files):
    result, shown = on_terminal("read", "signed.epub", cwd=files)
    assert result.returncode == 2
    assert b"refusing to write a manifest store to a terminal" in result.stderr
    assert shown == b""


@posix_only("a pseudo-terminal")
def test_read_to_a_terminal_when_told(files):
    result, shown = on_terminal("read", "signed.epub", "-o", "-", cwd=files)
    assert (result.returncode, result.stderr) == (0, b"")
    # The terminal turns each newline into CR LF; the store has none.
    assert shown == STORE


# A subcommand and what it is given beside the document.
ONE_DOCUMENT = {
    "embed": ["embed", "--placeholder", "16", "-o", "out.epub"],
    "remove": ["remove", "-o", "out.epub"],
    "read": ["read", "-o", "out.c2pa"],
    "verify": ["verify"],
    "members": ["members"],
    "ranges": ["ranges"],
    "range": ["range"],
}


@pytest.mark.parametrize("command", ONE_DOCUMENT.values(), ids=ONE_DOCUMENT)
def test_one_document_is_shown_as_a_row_of_many_is(files, command):
    """--format csv of one document: the header and the row that the same
    document gets among many (with --output-dir in place of -o)."""
    alone = run(*command, "--format", "csv", "signed.epub", cwd=files)
    assert alone.returncode == 0, alone.stderr
    many = [*command[:-2], "--output-dir", "many"] if "-o" in command else command
    among = run(*many, "--format", "csv", "signed.epub", "book.epub", cwd=files)
    header, row = alone.stdout.decode().splitlines()
    many_header, first, _ = among.stdout.decode().splitlines()
    assert header == many_header
    cells, many_cells = dict(zip(header.split(","), row.split(","))), dict(zip(header.split(","), first.split(",")))
    if "target" in cells:  # written elsewhere: out.epub alone, many/signed.epub among many
        cells.pop("target"), many_cells.pop("target")
    assert cells == many_cells
