#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks that the export list names what the public header declares, as Visual C++ sees it.

    check_header_names.py --nm llvm-nm --def kivrender-win32.def HeaderFace.obj

HeaderFace.obj is include/Render.h compiled by clang for a *-windows-msvc target with every
member defined; the decorated names it defines are the ones a Visual C++ host links against.
Each member must appear in the .def under exactly that name, at its ordinal (constructor,
destructor, virtual table, Init, InputData, UnInit, setPlayer: 1 to 7), the table as DATA, and
the .def must list nothing else. Prints one line per check and "N passed, N failed".
"""
import argparse
import re
import subprocess
import sys

MEMBERS = [
    (1, "the constructor", r"\?\?0CRender@@"),
    (2, "the destructor", r"\?\?1CRender@@"),
    (3, "the virtual table", r"\?\?_7CRender@@"),
    (4, "Init", r"\?Init@CRender@@"),
    (5, "InputData", r"\?InputData@CRender@@"),
    (6, "UnInit", r"\?UnInit@CRender@@"),
    (7, "setPlayer", r"\?setPlayer@CRender@@"),
]
DATA_ORDINALS = {3}

ENTRY = re.compile(r"^\s+(\S+)\s+@(\d+)((?:\s+\w+)*)\s*$")


def def_entries(path):
    """(name, ordinal, keywords) of each EXPORTS line."""
    entries = []
    with open(path) as f:
        for line in f:
            line = line.split(";", 1)[0].rstrip()
            m = ENTRY.match(line)
            if m:
                entries.append((m.group(1), int(m.group(2)), set(m.group(3).split())))
    return entries


def defined_symbols(nm, obj):
    out = subprocess.run([nm, "--defined-only", "--extern-only", obj], check=True,
                         capture_output=True, text=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("obj")
    args = parser.parse_args()

    passed = failed = 0

    def check(ok, what, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"ok    {what}")
        else:
            failed += 1
            print(f"FAIL  {what}" + (f": {detail}" if detail else ""))

    symbols = defined_symbols(args.nm, args.obj)
    entries = def_entries(args.def_file)
    by_ordinal = {ordinal: (name, keywords) for name, ordinal, keywords in entries}

    for ordinal, member, pattern in MEMBERS:
        found = [s for s in symbols if re.match(pattern, s)]
        if len(found) != 1:
            check(False, f"the header declares {member} once", str(found))
            continue
        name, keywords = by_ordinal.get(ordinal, (None, set()))
        check(name == found[0], f"ordinal {ordinal} is {member}, {found[0]}",
              f"the .def has {name}")
        check(("DATA" in keywords) == (ordinal in DATA_ORDINALS),
              f"ordinal {ordinal} is {'data' if ordinal in DATA_ORDINALS else 'code'}",
              f"keywords {sorted(keywords)}")
    ordinals = sorted(ordinal for _, ordinal, _ in entries)
    check(ordinals == list(range(1, len(MEMBERS) + 1)), "the .def lists ordinals 1 to 7 only",
          str(ordinals))

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
