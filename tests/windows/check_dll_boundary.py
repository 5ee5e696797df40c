#!/usr/bin/env python3
"""Checks the boundary of the built kestnet.dll from its PE tables.

  check_dll_boundary.py OBJDUMP DLL tables MACHINE    exports and imports
  check_dll_boundary.py OBJDUMP DLL returns MACHINE   bytes each export pops

MACHINE is x86 or x64, the build the DLL must be of. A host program finds
the six functions by their plain names, so the DLL must export exactly
those names. On x86 it calls them with the stdcall convention: each function
must remove its own arguments from the stack (ret 8 for the two list
functions, ret 16 for the two field functions, a plain ret for the two
without arguments). x64 has one calling convention, in which the caller
owns the stack: every export returns with a plain ret. The DLL must also run
with nothing beside it: every imported DLL is one that Windows itself ships.
"""
import re
import subprocess
import sys

# Name and the argument bytes the function pops on return (x86).
EXPORTS = {
    "KestNetSynchronization": 0,
    "KestNetGetTidsA": 8,
    "KestNetGetTidsW": 8,
    "KestNetGetA": 16,
    "KestNetGetW": 16,
    "KestNetCleanup": 0,
}

# objdump's name for the format of each machine's DLL.
FORMATS = {"x86": "pei-i386", "x64": "pei-x86-64"}

# DLLs of Windows itself (compared in lower case). The compiler's run-time
# DLLs (libgcc_s_*, libstdc++-6, libwinpthread-1) must never appear.
SYSTEM_DLLS = {
    "kernel32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll",
    "ws2_32.dll", "msvcrt.dll", "user32.dll", "secur32.dll", "ntdll.dll",
    "iphlpapi.dll", "normaliz.dll", "wldap32.dll", "shell32.dll",
    "ole32.dll", "winhttp.dll",
}


def objdump(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def section(text, title):
    """Lines after the line that starts with title, up to a blank line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(title):
            block = []
            for following in lines[i + 1:]:
                if not following.strip():
                    if block:
                        break
                    continue
                block.append(following)
            return block
    return []


def export_table(headers):
    """{name: RVA} from the export directory, and the number of addresses."""
    addresses = {}
    for line in section(headers, "Export Address Table -- Ordinal Base"):
        match = re.match(r"\s*\[\s*(\d+)\]\s+\+base\[\s*\d+\]\s+([0-9a-f]+)", line)
        if match:
            addresses[int(match.group(1))] = int(match.group(2), 16)
    names = {}
    for line in section(headers, "[Ordinal/Name Pointer] Table"):
        match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if match:
            names[match.group(2)] = addresses.get(int(match.group(1)))
    return names, len(addresses)


def check_machine(headers, machine):
    found = re.search(r"file format (\S+)", headers)
    if found is None or found.group(1) != FORMATS[machine]:
        return [f"not an {machine} DLL: file format "
                f"{found.group(1) if found else 'unknown'}"]
    return []


def check_tables(headers):
    faults = []
    names, address_count = export_table(headers)
    if not names:
        faults.append("no export table found")
    for name in sorted(set(names) - set(EXPORTS)):
        faults.append(f"unexpected export {name}")
    for name in sorted(set(EXPORTS) - set(names)):
        faults.append(f"missing export {name}")
    if address_count != len(names):
        faults.append(f"{address_count} exported addresses for {len(names)} "
                      "names (exports by ordinal only?)")
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", headers, re.MULTILINE)
    if not imports:
        faults.append("no import table found")
    for dll in imports:
        if dll.lower() not in SYSTEM_DLLS:
            faults.append(f"imports {dll}, which is not a system DLL")
    print("exports:", ", ".join(sorted(names)))
    print("imports:", ", ".join(imports))
    return faults


def check_returns(headers, disassembly, machine):
    faults = []
    base = re.search(r"^ImageBase\s+([0-9a-f]+)", headers, re.MULTILINE)
    names, _ = export_table(headers)
    if base is None or not names:
        return ["no image base or export table found"]
    # Each function's instructions, by label; "NAME.cold" parts of a
    # function are kept under their own label.
    bodies, address_of, label = {}, {}, None
    for line in disassembly.splitlines():
        match = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if match:
            label = match.group(2)
            address_of.setdefault(int(match.group(1), 16), label)
            bodies[label] = []
        elif label is not None and re.match(r"^\s*[0-9a-f]+:", line):
            bodies[label].append(line.split(":", 1)[1].strip())
    for name, stdcall_pops in EXPORTS.items():
        pops = stdcall_pops if machine == "x86" else 0
        rva = names.get(name)
        if rva is None:
            faults.append(f"{name}: not exported")
            continue
        label = address_of.get(int(base.group(1), 16) + rva)
        if label is None:
            faults.append(f"{name}: no code label at its address")
            continue
        returns = []
        for part in (label, label + ".cold"):
            for instruction in bodies.get(part, []):
                match = re.match(r"^(?:rep[z]? )?ret[lq]?(?:\s+\$0x([0-9a-f]+))?$",
                                 instruction)
                if match:
                    returns.append(int(match.group(1) or "0", 16))
        if not returns:
            faults.append(f"{name} ({label}): no ret instruction")
        for popped in returns:
            if popped != pops:
                faults.append(f"{name} ({label}): ret pops {popped} bytes, "
                              f"expected {pops}")
        print(f"{name}: {label}, ret pops {sorted(set(returns))}")
    return faults


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ("tables", "returns") \
            or sys.argv[4] not in FORMATS:
        print(__doc__, file=sys.stderr)
        return 2
    tool, dll, what, machine = sys.argv[1:]
    headers = objdump(tool, "-p", dll)
    faults = check_machine(headers, machine)
    if faults:
        pass
    elif what == "tables":
        faults = check_tables(headers)
    else:
        faults = check_returns(headers,
                               objdump(tool, "-d", "--no-show-raw-insn", dll),
                               machine)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
