#!/usr/bin/env python3
"""Writes the proxies of the Firebird client bridge (bridge.h) from the
installed IdlFbInterfaces.h: for every interface two tables of methods, one
for objects of the Linux client that a Windows caller calls (Microsoft x64
convention in, System V out) and one for objects of the Windows caller that
the Linux client calls (the other way round). Interface arguments and results
are handed to Wrap() for the side that receives them.

    generate_proxies.py IdlFbInterfaces.h proxies.cpp
"""
import re
import sys

# Scalar types of the methods, as plain C types of the same size and class.
SCALARS = {
    "void": "void",
    "int": "int",
    "const int": "int",
    "unsigned": "unsigned",
    "unsigned char": "unsigned char",
    "FB_BOOLEAN": "unsigned char",
    "ISC_DATE": "int",
    "ISC_TIME": "unsigned",
    "ISC_INT64": "long long",
    "ISC_UINT64": "unsigned long long",
}

# Arguments that the bridge changes on the way to the Linux client: the
# database name of an attachment or a new database (a Windows path to the
# Unix path that Wine gives it).
DATABASE_NAME = {("IProvider", "attachDatabase"), ("IProvider", "createDatabase")}

CLASS = re.compile(
    r"\n\tclass (I\w+)(?: : public (I\w+))?\n\t\{\n\tpublic:\n\t\tstruct VTable[^\n]*\n\t\t\{\n(.*?)\t\t\};"
    r".*?static const unsigned VERSION = (\d+);",
    re.S,
)
METHOD = re.compile(r"\t\t\t(.+?) \(CLOOP_CARG \*(\w+)\)\((.*)\) throw\(\);")


def parse(header):
    interfaces = []
    for name, base, body, version in CLASS.findall(header):
        methods = []
        for line in body.split("\n"):
            if not line or "cloopDummy" in line or "uintptr_t version" in line:
                continue
            m = METHOD.fullmatch(line)
            if not m:
                sys.exit(f"cannot read the method of {name}: {line.strip()}")
            result, method, params = m.groups()
            args = []
            for p in params.split(",")[1:]:  # the first is the object itself
                p = p.strip()
                t, arg_name = re.fullmatch(r"(.+?)\s*(\w+)", p).groups()
                args.append((t.strip(), arg_name))
            methods.append((result.strip(), method, args))
        interfaces.append((name, base or None, int(version), methods))
    if not interfaces:
        sys.exit("no interface found")
    return interfaces


def kind(type_name, names):
    """('iface', index) for an interface pointer, ('scalar', C type), or ('pointer', None)."""
    bare = type_name.replace("const ", "").strip()
    if bare.endswith("*") and not bare.endswith("**") and bare[:-1].strip() in names:
        return ("iface", names[bare[:-1].strip()])
    if "*" in type_name:
        return ("pointer", None)
    if type_name in SCALARS:
        return ("scalar", SCALARS[type_name])
    sys.exit(f"unknown type {type_name}: add it to SCALARS")


def c_type(k):
    return "void*" if k[0] != "scalar" else k[1]


def function(direction, iface, method, names):
    """One method of one direction: 'F' (Windows calls Linux) or 'R' (Linux calls Windows)."""
    result, name, args = method
    rk = kind(result, names)
    params = ["void* self"] + [f"{c_type(kind(t, names))} a{i}" for i, (t, _) in enumerate(args)]
    call_types = ["void*"] + [c_type(kind(t, names)) for t, _ in args]
    inbound = "Side::kLinux" if direction == "F" else "Side::kWindows"
    outbound = "Side::kWindows" if direction == "F" else "Side::kLinux"
    outer_abi = "MS_ABI " if direction == "F" else ""
    inner_abi = "" if direction == "F" else "MS_ABI "
    lines = [f"{c_type(rk)} {outer_abi}{direction}_{iface}_{name}({', '.join(params)}) {{"]
    lines.append(f"  using Fn = {c_type(rk)} ({inner_abi}*)({', '.join(call_types)});")
    values = []
    for i, (t, arg_name) in enumerate(args):
        k = kind(t, names)
        if k[0] == "iface":
            values.append(f"Wrap(a{i}, {k[1]}, {inbound})")
        else:
            values.append(f"a{i}")
    if direction == "F" and (iface, name) in DATABASE_NAME:
        # (status, fileName, dpbLength, dpb)
        lines.append(
            "  const std::string unix_name = UnixDatabaseName(static_cast<const char*>(a1), a2, "
            "static_cast<const unsigned char*>(a3));"
        )
        values[1] = "a1 == nullptr ? nullptr : const_cast<char*>(unix_name.c_str())"
    lines.append("  void* target = Target(self);")
    call = f"reinterpret_cast<Fn>(Method(target, SLOT))({', '.join(['target'] + values)})"
    if rk[0] == "scalar" and rk[1] == "void":
        lines.append(f"  {call};")
    elif rk[0] == "iface":
        lines.append(f"  return Wrap({call}, {rk[1]}, {outbound});")
    else:
        lines.append(f"  return {call};")
    lines.append("}")
    return "\n".join(lines)


def main():
    header_path, out_path = sys.argv[1], sys.argv[2]
    with open(header_path) as f:
        interfaces = parse(f.read())
    names = {name: i for i, (name, _, _, _) in enumerate(interfaces)}
    by_name = {name: (base, methods) for name, base, _, methods in interfaces}

    def flattened(name):
        base, methods = by_name[name]
        return (flattened(base) if base else []) + [(name, m) for m in methods]

    out = [
        "// Generated by generate_proxies.py from " + header_path + "; do not edit.",
        '#include "bridge.h"',
        "",
        "namespace fbbridge {",
        "namespace {",
        "",
    ]
    for name, _, _, methods in interfaces:
        for slot_base, m in enumerate(methods):
            slot = 2 + len(flattened(name)) - len(methods) + slot_base
            for direction in ("F", "R"):
                out.append(function(direction, name, m, names).replace("SLOT", str(slot)))
                out.append("")
    out.append("}  // namespace")
    out.append("")
    for direction, table in (("F", "kLinuxObject"), ("R", "kWindowsObject")):
        entries = []
        offsets = []
        for name, _, version, _ in interfaces:
            offsets.append(len(entries))
            entries.append("nullptr")
            entries.append(f"reinterpret_cast<void*>(uintptr_t{{{version}}})")
            for declaring, m in flattened(name):
                entries.append(f"reinterpret_cast<void*>(&{direction}_{declaring}_{m[1]})")
        out.append(f"void* const {table}Slots[] = {{")
        out.extend(f"    {e}," for e in entries)
        out.append("};")
        out.append(f"const int {table}Offsets[] = {{{', '.join(map(str, offsets))}}};")
        out.append(f"const int {table}SlotCount = {len(entries)};")
        out.append("")
    out.append(f"const int kInterfaceCount = {len(interfaces)};")
    out.append("const char* const kInterfaceNames[] = {")
    out.extend(f'    "{name}",' for name, _, _, _ in interfaces)
    out.append("};")
    out.append("")
    out.append("}  // namespace fbbridge")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


main()
