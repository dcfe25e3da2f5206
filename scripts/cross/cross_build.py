"""Builds the extension modules for macOS and Windows on Linux with zig's clang,
from the commands of a CMake build tree configured for this machine with zig's
clang as the compiler: the same sources, definitions and warning flags (errors
included), compiled for another target and linked as that platform links a
module; then checks what each module exports.

    python cross_build.py --host-build DIR --target TARGET --out DIR [--stable-abi FILE]
                          [--objects-only]

run by an interpreter that has the package ziglang.

TARGET: aarch64-macos, x86_64-macos, x86_64-windows or aarch64-windows.
Mach-O bundles are linked by ld64.lld (zig's own Mach-O linker neither makes a
bundle nor reads an exported symbols list); Windows DLLs by zig, against an
import library of python3.dll made from FILE, CPython's own list of the stable
ABI's symbols (Lib/test/test_stable_abi_ctypes.py). With --objects-only, every
source is compiled and the CPU feature detection is looked for in the objects,
and nothing is linked: before its first link for a Windows target, zig builds
that target's C and C++ runtimes from their sources, 8 minutes of a core. Exits
non-zero on the first failure, with what failed.
"""

from __future__ import annotations

import argparse
import ast
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
LLVM = os.environ.get("VANTREL_LLVM", "14")

# zig's target, the Mach-O architecture or the COFF machine, the oldest macOS
# that the release wheel supports (pyproject.toml: MACOSX_DEPLOYMENT_TARGET).
TARGETS = {
    "aarch64-macos": ("aarch64-macos.11.0", "arm64", "11.0"),
    "x86_64-macos": ("x86_64-macos.10.15", "x86_64", "10.15"),
    "x86_64-windows": ("x86_64-windows-gnu", "i386:x86-64", None),
    "aarch64-windows": ("aarch64-windows-gnu", "arm64", None),
}
# What the CPU feature detection asks the system, by target (check_detection).
DETECTION = {
    "aarch64-macos": "_sysctlbyname",
    "x86_64-macos": "_sysctlbyname",
    "aarch64-windows": "IsProcessorFeaturePresent",
}


def run(argv: list[str], **kwargs) -> subprocess.CompletedProcess:
    result = subprocess.run(argv, text=True, capture_output=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {shlex.join(argv)}\n{result.stdout}{result.stderr}")
    return result


def targets_of(build: Path) -> dict[str, dict]:
    """The targets of the build tree, by name, from CMake's file API reply."""
    reply = build / ".cmake" / "api" / "v1" / "reply"
    index = json.loads(max(reply.glob("index-*.json")).read_text())
    codemodel = index["reply"]["codemodel-v2"]["jsonFile"]
    (config,) = json.loads((reply / codemodel).read_text())["configurations"]
    targets = {}
    for entry in config["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text())
        targets[target["name"]] = target
    return targets


def python_include(argv: list[str]) -> str | None:
    for flag, value in zip(argv, argv[1:]):
        if flag in ("-isystem", "-I") and (Path(value) / "Python.h").exists():
            return value
    return None


def windows_python_include(host_include: str, out: Path) -> Path:
    """CPython's headers with the Windows pyconfig.h in place of this machine's.
    Python.h includes "pyconfig.h" from its own folder, so the folder is copied."""
    include = out / "python-include"
    shutil.rmtree(include, ignore_errors=True)
    shutil.copytree(host_include, include)
    shutil.copy(HERE / "pyconfig_windows.h", include / "pyconfig.h")
    return include


def cross_command(entry: dict, zig: list[str], target: str, out: Path, include: Path | None) -> tuple[list[str], Path]:
    argv = shlex.split(entry["command"])
    host_include = python_include(argv)
    output = (
        out
        / "objects"
        / (Path(entry["directory"]) / entry["output"]).relative_to(Path(entry["directory"]) / "CMakeFiles")
    )
    command = [*zig, "c++", "-target", target]
    args = iter(argv[1:])
    for arg in args:
        if arg == "-o":
            next(args)
            command += ["-o", str(output)]
        elif arg in ("-isystem", "-I") and include is not None:
            value = next(args)
            command += [arg, str(include) if value == host_include else value]
        elif arg == "-fPIC" and "windows" in target:
            continue  # every DLL is relocatable; clang refuses the flag for Windows
        else:
            command.append(arg)
    return command, output


def stable_abi_symbols(path: Path) -> list[str]:
    """SYMBOL_NAMES, read from CPython's test module without importing it."""
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "SYMBOL_NAMES" for t in node.targets):
            return list(ast.literal_eval(node.value))
    sys.exit(f"no SYMBOL_NAMES in {path}")


def dependencies(name: str, targets: dict[str, dict]) -> list[str]:
    """The static libraries that the target links, directly or through others."""
    by_id = {t["id"]: t for t in targets.values()}
    seen: list[str] = []
    todo = [d["id"] for d in targets[name].get("dependencies", [])]
    while todo:
        target = by_id[todo.pop()]
        if target["type"] == "STATIC_LIBRARY" and target["name"] not in seen:
            seen.append(target["name"])
            todo += [d["id"] for d in target.get("dependencies", [])]
    return seen


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-build", required=True, type=Path)
    parser.add_argument("--target", required=True, choices=TARGETS)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--stable-abi", type=Path)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--objects-only", action="store_true")
    options = parser.parse_args()
    options.zig = [sys.executable, "-m", "ziglang"]
    zig_target, arch, macos = TARGETS[options.target]
    windows = macos is None
    out = options.out.resolve()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)

    targets = targets_of(options.host_build)
    entries = json.loads((options.host_build / "compile_commands.json").read_text())
    include = None
    if windows:
        host_includes = {python_include(shlex.split(e["command"])) for e in entries} - {None}
        if len(host_includes) != 1:
            sys.exit(f"expected one Python include folder in the commands, found {host_includes}")
        include = windows_python_include(host_includes.pop(), out)

    commands: dict[str, list[tuple[list[str], Path]]] = {}
    for entry in entries:
        name = re.search(r"CMakeFiles/([^/]+)\.dir/", entry["output"]).group(1)
        commands.setdefault(name, []).append(cross_command(entry, options.zig, zig_target, out, include))
    every = [command for group in commands.values() for command in group]
    for _, output in every:
        output.parent.mkdir(parents=True, exist_ok=True)
    with ThreadPoolExecutor(options.jobs) as pool:
        list(pool.map(lambda command: run(command[0], cwd=options.host_build), every))
    print(f"{options.target}: compiled {len(every)} sources")
    if options.objects_only:
        objects = [o for name in ("vantrel", *dependencies("vantrel", targets)) for _, o in commands[name]]
        check_detection(options.target, "vantrel's objects", undefined_symbols(objects))
        return

    archives = {}
    for name, target in targets.items():
        if target["type"] == "STATIC_LIBRARY":
            archives[name] = out / f"lib{name}.a"
            run([*options.zig, "ar", "rcs", str(archives[name]), *(str(o) for _, o in commands[name])])

    modules = [name for name, target in targets.items() if target["type"] == "MODULE_LIBRARY"]
    if not modules:
        sys.exit("no extension module among the targets")
    import_library = None
    if windows:
        if options.stable_abi is None:
            sys.exit("--stable-abi is needed for Windows")
        definitions = out / "python3.def"
        symbols = stable_abi_symbols(options.stable_abi)
        definitions.write_text("LIBRARY python3.dll\nEXPORTS\n" + "".join(f"{s}\n" for s in symbols))
        import_library = out / "python3.lib"
        run([*options.zig, "dlltool", "-d", str(definitions), "-l", str(import_library), "-m", arch])

    for module in modules:
        objects = [str(o) for _, o in commands[module]]
        libraries = [str(archives[d]) for d in dependencies(module, targets)]
        if windows:
            binary = out / f"{module}.pyd"
            run(
                [
                    *options.zig,
                    "c++",
                    "-target",
                    zig_target,
                    "-shared",
                    "-o",
                    str(binary),
                    *objects,
                    *libraries,
                    str(import_library),
                ]
            )
            check_windows(module, binary, arch)
            imported = run([f"llvm-readobj-{LLVM}", "--coff-imports", str(binary)]).stdout.split()
        else:
            binary = out / f"{module}.abi3.so"
            exports = out / f"{module}_exports_macos.txt"
            template = (ROOT / "src" / "python" / "exports_macos.txt.in").read_text()
            exports.write_text(template.replace("@module@", module))
            run(
                [
                    f"ld64.lld-{LLVM}",
                    "-arch",
                    arch,
                    "-platform_version",
                    "macos",
                    macos,
                    macos,
                    "-bundle",
                    "-undefined",
                    "dynamic_lookup",
                    "-exported_symbols_list",
                    str(exports),
                    "-dead_strip",
                    "-o",
                    str(binary),
                    *objects,
                    *libraries,
                ]
            )
            check_macos(module, binary, arch)
            imported = run([f"llvm-nm-{LLVM}", "--undefined-only", "--just-symbol-name", str(binary)]).stdout.split()
        if module == "vantrel":
            check_detection(options.target, binary.name, imported)


def undefined_symbols(objects: list[Path]) -> list[str]:
    listed = run([f"llvm-nm-{LLVM}", "--undefined-only", "--just-symbol-name", *map(str, objects)])
    return listed.stdout.split()


def check_detection(target: str, what: str, imported: list[str]) -> None:
    """What asks the system for the CPU's features is among what `what` imports,
    or that platform's branch of src/crc32/cpu_features_*.cpp was left out."""
    asked = DETECTION.get(target)
    if asked and not any(name.endswith(asked) for name in imported):
        sys.exit(f"{what}: does not import {asked}: no CPU feature detection for {target}")


def check_macos(module: str, binary: Path, arch: str) -> None:
    header = run([f"llvm-objdump-{LLVM}", "--macho", "--private-header", str(binary)]).stdout
    fields = header.split()
    cputype = {"arm64": "ARM64", "x86_64": "X86_64"}[arch]
    if "BUNDLE" not in fields or cputype not in fields:
        sys.exit(f"{binary.name}: not a {cputype} Mach-O bundle:\n{header}")
    exported = run([f"llvm-nm-{LLVM}", "--extern-only", "--defined-only", "--just-symbol-name", str(binary)])
    expect_exports(binary, exported.stdout.split(), [f"_PyInit_{module}"])


def check_windows(module: str, binary: Path, arch: str) -> None:
    headers = run([f"llvm-readobj-{LLVM}", "--file-headers", "--coff-exports", "--coff-imports", str(binary)]).stdout
    machine = {"i386:x86-64": "IMAGE_FILE_MACHINE_AMD64", "arm64": "IMAGE_FILE_MACHINE_ARM64"}[arch]
    if machine not in headers or "IMAGE_FILE_DLL" not in headers:
        sys.exit(f"{binary.name}: not a DLL for {machine}:\n{headers}")
    exported = re.findall(r"^Export \{\n(?:.*\n)*?\s+Name: (\S+)", headers, re.M)
    expect_exports(binary, exported, [f"PyInit_{module}"])
    # The stable ABI is python3.dll; python3X.dll would tie the module to one version.
    pythons = sorted({n for n in re.findall(r"Name: (\S+\.dll)", headers, re.I) if n.lower().startswith("python")})
    if pythons != ["python3.dll"]:
        sys.exit(f"{binary.name}: imports from {pythons}, not python3.dll alone")


def expect_exports(binary: Path, exported: list[str], expected: list[str]) -> None:
    if sorted(exported) != expected:
        sys.exit(f"{binary.name}: exports {sorted(exported)}, not {expected} alone")
    print(f"{binary.name}: exports {', '.join(expected)} alone")


if __name__ == "__main__":
    main()
