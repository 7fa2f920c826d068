#!/usr/bin/env python3
"""Shows that the packaged executable is a hardened static PIE: what checksec reports for a dynamically
linked program, found here in the static one with the help of its debug file.

Usage: check_hardening.py BINARY DEBUG_FILE LIBC

BINARY is the stripped executable as the package installs it, DEBUG_FILE its debug file from the -dbgsym
package (the same build ID), whose symbol table and DWARF tell which machine code is the tool's own: the
code of the compile units from src/. LIBC is the shared C library, whose __*_chk functions name every
function that glibc fortifies. Checks:

- a static PIE: ELF type DYN with the PIE flag, no program interpreter and no NEEDED library;
- full RELRO: BIND_NOW and a GNU_RELRO segment; and a stack that is not executable;
- every compile unit of the tool was built with -fstack-protector-strong, -fstack-clash-protection and
  -fPIE (DW_AT_producer), and saw __USE_FORTIFY_LEVEL 2, glibc's conclusion from _FORTIFY_SOURCE=2 and
  optimisation (the debug information keeps the macros);
- the tool's functions call __stack_chk_fail, and its code calls _chk variants of libc functions.
Prints a summary, the fortified calls, and the calls of functions that glibc fortifies which went
without: calls that the compiler emits itself (std::string copies, for one) or where it knows no object
size.
"""
import re
import subprocess
import sys


def output(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def fail(message):
    sys.exit(f"check_hardening: {message}")


def build_id(path):
    match = re.search(r"Build ID: ([0-9a-f]+)", output("readelf", "-n", path))
    return match and match.group(1)


def compile_units(debug):
    """{offset of the unit in .debug_info: (name, producer, has macros)} for the tool's own units."""
    units, offset = {}, None
    for line in output("readelf", "--debug-dump=info", "--dwarf-depth=1", debug).splitlines():
        header = re.match(r"\s*Compilation Unit @ offset (0x[0-9a-f]+):", line)
        if header:
            offset = int(header.group(1), 16)
            units[offset] = {"name": "", "producer": "", "macros": False}
        attribute = re.match(r"\s*<[0-9a-f]+>\s+DW_AT_(name|producer|macros)\s*:\s*(?:\(indirect [^)]*\):\s*)?(.*)$",
                             line)
        if attribute and offset is not None:
            key, value = attribute.groups()
            units[offset][key] = True if key == "macros" else value.strip()
    return {o: u for o, u in units.items() if re.search(r"(^|/)src/\S+\.cpp$", u["name"])}


def code_ranges(debug, offsets):
    """Address ranges, from .debug_aranges, of the compile units at the given offsets."""
    ranges, current = [], None
    for line in output("readelf", "--debug-dump=aranges", debug).splitlines():
        unit = re.match(r"\s*Offset into \.debug_info:\s+(0x[0-9a-f]+)", line)
        if unit:
            current = int(unit.group(1), 16)
            continue
        pair = re.match(r"\s+([0-9a-f]{8,})\s+([0-9a-f]{8,})\s*$", line)
        if pair and current in offsets and int(pair.group(2), 16) > 0:
            start = int(pair.group(1), 16)
            ranges.append((start, start + int(pair.group(2), 16)))
    return ranges


def function_names(debug):
    """{address: set of names} of every function in the symbol table, aliases included."""
    names = {}
    for line in output("readelf", "-sW", debug).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[3] in ("FUNC", "IFUNC"):
            names.setdefault(int(fields[1], 16), set()).add(fields[7].split("@")[0])
    return names


def stub_targets(binary):
    """{address of a PLT stub: address it jumps to}: a static PIE calls IFUNCs such as memcpy through the
    PLT, whose GOT slots relocations fill (IRELATIVE: the resolver, named like the function)."""
    addends = {}
    for line in output("readelf", "-rW", binary).splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in ("R_X86_64_IRELATIVE", "R_X86_64_RELATIVE"):
            addends[int(fields[0], 16)] = int(fields[3], 16)
    stubs = {}
    for line in output("objdump", "-d", "--no-show-raw-insn", "-j", ".plt", "-j", ".plt.got", binary).splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(?:bnd )?jmp\s+\*0x[0-9a-f]+\(%rip\)\s+# 0x([0-9a-f]+)", line)
        if match and int(match.group(2), 16) in addends:
            stubs[int(match.group(1), 16)] = addends[int(match.group(2), 16)]
    return stubs


def main():
    binary, debug, libc = sys.argv[1:]
    if build_id(binary) is None or build_id(binary) != build_id(debug):
        fail(f"{debug} is not the debug file of {binary}")

    elf = output("readelf", "-hldW", binary)
    expectations = {
        "ELF type DYN": r"Type:\s+DYN ",
        "the PIE flag": r"\(FLAGS_1\)\s+Flags:.*\bPIE\b",
        "BIND_NOW": r"\(FLAGS\)\s+BIND_NOW",
        "a GNU_RELRO segment": r"^\s+GNU_RELRO ",
        "a stack that is not executable": r"^\s+GNU_STACK .* RW  ",
    }
    for what, pattern in expectations.items():
        if not re.search(pattern, elf, re.MULTILINE):
            fail(f"{binary} lacks {what}")
    if re.search(r"^\s+INTERP |\(NEEDED\)", elf, re.MULTILINE):
        fail(f"{binary} is linked dynamically")

    units = compile_units(debug)
    if not units:
        fail(f"no compile unit from src/ in {debug}")
    for unit in units.values():
        for option in ("-fstack-protector-strong", "-fstack-clash-protection", "-fPIE"):
            if option not in unit["producer"].split():
                fail(f"{unit['name']} was compiled without {option}")
        if not unit["macros"]:
            fail(f"{unit['name']} has no macro information")
    levels = set(re.findall(r"macro : __USE_FORTIFY_LEVEL (\d+)", output("readelf", "--debug-dump=macro", debug)))
    if levels != {"2"}:
        fail(f"fortification levels {sorted(levels) or 'none'} in {debug}, not 2 throughout")

    ranges = code_ranges(debug, units)
    names = function_names(debug)
    stubs = stub_targets(binary)
    fortified = set(re.findall(r" __(\w+)_chk(?:@|$)", output("nm", "-D", "--defined-only", libc), re.MULTILINE))

    def ours(address):
        return any(start <= address < end for start, end in ranges)

    own_functions = {address for address in names if ours(address)}
    protected, chk_calls, unfortified = set(), [], []
    for line in output("objdump", "-d", "--no-show-raw-insn", "-j", ".text", binary).splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(?:bnd )?(call|jmp)\s+(?:0x)?([0-9a-f]+)\b", line)
        if not match:
            continue
        address, target = int(match.group(1), 16), int(match.group(3), 16)
        if not ours(address) or ours(target):
            continue
        function = max((a for a in own_functions if a <= address), default=None)
        callee = names.get(stubs.get(target, target), set())
        if "__stack_chk_fail" in callee:
            protected.add(function)
        elif any(re.fullmatch(r"__\w+_chk", name) for name in callee):
            chk_calls.append(min(callee, key=lambda name: (len(name), name)))
        elif callee & fortified:
            unfortified.append(min(callee & fortified))
    if not protected:
        fail("no function of the tool calls __stack_chk_fail")
    if not chk_calls:
        fail("no call of the tool's goes through a _chk function: is _FORTIFY_SOURCE in effect?")

    def calls(called):
        return ", ".join(f"{name} {called.count(name)}×" for name in sorted(set(called))) or "none"

    print(f"check_hardening: static PIE (DYN, PIE flag, no INTERP, no NEEDED) | full RELRO (GNU_RELRO, BIND_NOW) | "
          f"NX stack | canary in {len(protected)} of {len(own_functions)} functions of the tool")
    print(f"check_hardening: {len(units)} of {len(units)} compile units with -fstack-protector-strong, "
          "-fstack-clash-protection, -fPIE and __USE_FORTIFY_LEVEL 2")
    print(f"check_hardening: fortified calls: {calls(chk_calls)}; direct calls of functions that glibc fortifies "
          f"(the compiler's own, or no object size known): {calls(unfortified)}")


if __name__ == "__main__":
    main()
