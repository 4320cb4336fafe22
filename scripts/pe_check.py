#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the PE facts of a built kivrender.dll as a host's loader and linker see them.

    pe_check.py --machine i686|x86_64 --def module/kivrender-win32.def \
        [--avutil avutil-NN.dll] [--imports scripts/pe_imports.txt] kivrender.dll

The export list is the .def a Visual C++ host makes its import library from: exactly its seven
names at their ordinals, the virtual table (DATA) in read-only data with its first slot, the
deleting destructor, in code. Every system function either DLL imports must exist on the
Windows version kivrender.dll declares, by the list of pe_imports.txt. Prints one line per check
and a last line "N passed, N failed"; exits non-zero on any failure. Needs Debian's
python3-pefile (run it with /usr/bin/python3).
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

import pefile

DEF_ENTRY = re.compile(r"^\s+(\S+)\s+@(\d+)((?:\s+\w+)*)\s*$")

# The machine and the oldest Windows each DLL declares: Vista, the oldest where every import of
# both DLLs exists (libavutil's among them).
MACHINES = {"i686": (0x14C, (6, 0)), "x86_64": (0x8664, (6, 0))}
DEFAULT_IMPORT_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pe_imports.txt")

# Every import must be bound at load time from the system, the C runtime or libavutil; nothing
# of the compiler's runtime may be needed.
REQUIRED_IMPORTS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ddraw.dll", "msvcrt.dll"}
OPTIONAL_IMPORTS = {"ws2_32.dll"}
AVUTIL_IMPORT = re.compile(r"^avutil-\d+\.dll$")
COMPILER_RUNTIME = re.compile(r"^(libgcc|libstdc\+\+|libwinpthread)", re.I)

NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {what}")
        else:
            self.failed += 1
            print(f"FAIL  {what}" + (f": {detail}" if detail else ""))


def section_of(pe, rva):
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            return s
    return None


def imports_of(pe):
    return sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def check_headers(c, pe, machine):
    want_machine, (major, minor) = MACHINES[machine]
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    c.check(fh.Machine == want_machine, "machine", hex(fh.Machine))
    c.check(bool(fh.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]), "is a DLL")
    c.check(oh.Subsystem == 2, "GUI subsystem (2)", str(oh.Subsystem))
    os_version = (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion)
    sub_version = (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)
    c.check(os_version == (major, minor), f"OS version {major}.{minor}", str(os_version))
    c.check(sub_version == (major, minor), f"subsystem version {major}.{minor}", str(sub_version))


def def_exports(path):
    """[(ordinal, name)] and the names marked DATA, from the EXPORTS lines of a .def."""
    entries, data = [], set()
    with open(path) as f:
        for line in f:
            m = DEF_ENTRY.match(line.split(";", 1)[0].rstrip())
            if m:
                entries.append((int(m.group(2)), m.group(1)))
                if "DATA" in m.group(3).split():
                    data.add(m.group(1))
    return sorted(entries), data


def has_flag(section, flag):
    return section is not None and bool(
        section.Characteristics & pefile.SECTION_CHARACTERISTICS[flag])


def check_exports(c, pe, expected, data_exports):
    exp = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    c.check(exp is not None, "has an export table")
    if exp is None:
        return
    c.check(exp.name == b"kivrender.dll", "export table names kivrender.dll", repr(exp.name))
    c.check(exp.struct.Base == 1, "ordinal base 1", str(exp.struct.Base))
    c.check([o for o, _ in expected] == list(range(1, 8)), "the .def lists ordinals 1 to 7",
            str(expected))
    found = sorted((s.ordinal, s.name.decode() if s.name else None) for s in exp.symbols)
    c.check(found == expected, "exactly the seven CRender members of the .def, ordinals 1 to 7",
            f"{found}")
    c.check(exp.struct.NumberOfFunctions == 7 and exp.struct.NumberOfNames == 7,
            "no unnamed or extra export slots",
            f"{exp.struct.NumberOfFunctions} functions, {exp.struct.NumberOfNames} names")
    # The virtual table is read-only data whose first slot, the deleting destructor, is code;
    # every other export is code.
    for s in exp.symbols:
        if s.forwarder:
            c.check(False, f"{s.name} is not forwarded", s.forwarder.decode())
            continue
        sec = section_of(pe, s.address)
        name = s.name.decode() if s.name else f"#{s.ordinal}"
        if name not in data_exports:
            c.check(has_flag(sec, "IMAGE_SCN_MEM_EXECUTE"), f"{name} lies in code")
            continue
        c.check(not has_flag(sec, "IMAGE_SCN_MEM_EXECUTE") and
                not has_flag(sec, "IMAGE_SCN_MEM_WRITE"), f"{name} lies in read-only data",
                sec.Name.rstrip(b"\0").decode() if sec else "no section")
        width = 8 if pe.FILE_HEADER.Machine == 0x8664 else 4
        slot0 = int.from_bytes(pe.get_data(s.address, width), "little")
        target = section_of(pe, slot0 - pe.OPTIONAL_HEADER.ImageBase)
        c.check(has_flag(target, "IMAGE_SCN_MEM_EXECUTE"), f"slot 0 of {name} points to code",
                hex(slot0))


def check_resources(c, pe):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    c.check(root is not None, "has resources")
    if root is None:
        return
    found = []
    for rtype in root.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                found.append((rtype.id, rid.id, lang.id, lang.data.struct))
    keys = [(t, i, l) for t, i, l, _ in found]
    c.check(keys == [(24, 2, 1033)], "one resource: the manifest, type 24 id 2 language 1033",
            str(keys))
    manifests = [d for t, i, l, d in found if (t, i, l) == (24, 2, 1033)]
    if not manifests:
        return
    data = pe.get_data(manifests[0].OffsetToData, manifests[0].Size)
    try:
        doc = ET.fromstring(data)
    except ET.ParseError as e:
        c.check(False, "manifest is well-formed XML", str(e))
        return
    c.check(doc.tag == f"{{{NS['v1']}}}assembly", "manifest is an assembly", doc.tag)
    levels = doc.findall(".//v3:trustInfo/v3:security/v3:requestedPrivileges/"
                         "v3:requestedExecutionLevel", NS)
    c.check(len(levels) == 1 and levels[0].get("level") == "asInvoker",
            "execution level asInvoker", str([l.attrib for l in levels]))
    c.check(len(levels) == 1 and levels[0].get("uiAccess") == "false", "no UI access")
    dpi = doc.findall(".//v3:application/v3:windowsSettings/ws:dpiAware", NS)
    c.check(len(dpi) == 1 and (dpi[0].text or "").strip().lower() == "true", "dpiAware true",
            str([d.text for d in dpi]))


def check_imports(c, pe):
    names = imports_of(pe)
    avutil = [n for n in names if AVUTIL_IMPORT.match(n)]
    missing = sorted(REQUIRED_IMPORTS - set(names))
    extra = sorted(set(names) - REQUIRED_IMPORTS - OPTIONAL_IMPORTS - set(avutil))
    c.check(not missing, "imports KERNEL32, USER32, GDI32, DDRAW and msvcrt", f"missing {missing}")
    c.check(len(avutil) == 1, "imports libavutil", str(names))
    c.check(not extra, "imports nothing else", f"also {extra}")
    c.check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "no delay-loaded imports")


def import_list(path):
    """{dll: {function: (major, minor)}} from the sections of pe_imports.txt."""
    table, dll = {}, None
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                dll = line[1:-1].lower()
                table.setdefault(dll, {})
                continue
            name, version = line.split()
            major, minor = version.split(".")
            table[dll][name] = (int(major), int(minor))
    return table


def check_imports_exist(c, pe, file_name, declared, table):
    """One check per imported system DLL: each function is listed, at most at `declared`."""
    version = f"{declared[0]}.{declared[1]}"
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        if AVUTIL_IMPORT.match(dll):
            continue
        names = [i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports]
        known = table.get(dll)
        if known is None:
            c.check(False, f"{file_name}: {dll} is a system DLL of the import list", str(names))
            continue
        unlisted = sorted(n for n in names if n not in known)
        newer = sorted(f"{n} ({known[n][0]}.{known[n][1]})" for n in names
                       if n in known and known[n] > declared)
        c.check(not unlisted and not newer,
                f"{file_name}: the {len(names)} functions imported from {dll} exist on "
                f"Windows {version}",
                "; ".join(filter(None, [unlisted and f"not in the list: {unlisted}",
                                         newer and f"newer: {newer}"])))


def check_avutil(c, path):
    pe = pefile.PE(path)
    names = imports_of(pe)
    runtime = [n for n in names if COMPILER_RUNTIME.match(n)]
    c.check(not runtime, f"{path.rsplit('/', 1)[-1]} needs no compiler runtime DLL", str(names))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--machine", required=True, choices=sorted(MACHINES))
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--avutil")
    parser.add_argument("--imports", default=DEFAULT_IMPORT_LIST)
    parser.add_argument("dll")
    args = parser.parse_args()
    c = Checks()
    pe = pefile.PE(args.dll)
    check_headers(c, pe, args.machine)
    expected, data_exports = def_exports(args.def_file)
    check_exports(c, pe, expected, data_exports)
    check_resources(c, pe)
    check_imports(c, pe)
    declared = MACHINES[args.machine][1]
    table = import_list(args.imports)
    check_imports_exist(c, pe, "kivrender.dll", declared, table)
    if args.avutil:
        check_avutil(c, args.avutil)
        check_imports_exist(c, pefile.PE(args.avutil), os.path.basename(args.avutil), declared,
                            table)
    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
