#!/usr/bin/env python3
"""Holds the four bindings to include/zel2.h and the export lists.

Each binding must declare exactly the exported names (second names included), every one with the header's
argument count, argument and result sizes and kinds (integer, pointer to what, text), the stdcall marker of its
language, and the header's ZEL_ and PHASE_ constants with their values; its records must have the header's
field offsets and sizes. The header is read as C: comments are dropped and a prototype may span lines.

    check_drift.py [--root DIR] [--only LANGUAGE...]

Exits 1 and names every difference when a binding drifts, 0 when all hold.
"""

import argparse
import ast
import glob
import os
import re
import sys

# ---- Canonical kinds ------------------------------------------------------------------------------------------
# ("int", bytes) an unsigned integer; ("ptr", kind) a pointer to kind; ("record", name);
# ("text",) const char*; ("text-out",) char*; ("ptr", None) a pointer of any kind (an untyped address).


def show(kind):
    if kind is None:
        return "any"
    if kind[0] == "int":
        return "u%d" % (8 * kind[1])
    if kind[0] == "ptr":
        return show(kind[1]) + "*"
    if kind[0] == "record":
        return kind[1]
    return kind[0]


def accepts(allowed, wanted):
    """allowed: the kinds a binding's type can stand for; wanted: the header's kind."""
    for kind in allowed:
        if kind == wanted:
            return True
        if kind == ("ptr", None) and wanted[0] in ("ptr", "text", "text-out"):
            return True
    return False


# ---- The header -----------------------------------------------------------------------------------------------

C_INTS = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "char": 1}


def strip_c_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


class Header:
    def __init__(self, path):
        self.text = strip_c_comments(open(path, encoding="utf-8").read())
        self.aliases = dict((new, old) for old, new in re.findall(r"typedef\s+(\w+)\s+(\w+)\s*;", self.text))
        self.constants = {}
        for name, value in re.findall(r"^\s*#\s*define\s+((?:ZEL|PHASE)_\w+)[ \t]+([^\n]*)$", self.text, re.M):
            value = value.strip()
            if re.fullmatch(r"0[xX][0-9A-Fa-f]+|\d+", value):
                self.constants[name] = int(value, 0)
        self.records = {}
        for body, name in re.findall(r"typedef\s+struct\s+\w*\s*\{(.*?)\}\s*(\w+)\s*;", self.text, re.S):
            fields = []
            for ftype, fname, count in re.findall(r"(\w+)\s+(\w+)\s*(?:\[\s*(\w+)\s*\])?\s*;", body):
                size = self.int_size(ftype)
                n = 1 if not count else (int(count, 0) if count[0].isdigit() else self.constants[count])
                fields.append((fname, size, n))
            self.records[name] = layout(fields)
        self.functions = {}
        self.names = {}  # export: its parameters' names, in order
        # Declarations, with the preprocessor's lines (the macros' own definitions) left out.
        code = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*$", " ", self.text, flags=re.M)
        declarations = re.findall(r"\bZEL_API\b([^;{}]*);", code)
        for declaration in declarations:
            match = re.fullmatch(r"\s*(.+?)\s*\bZEL_CALL\s+(\w+)\s*\((.*)\)\s*", declaration, re.S)
            if not match:
                raise SystemExit("header: a declaration without ZEL_CALL: " + " ".join(declaration.split()))
            result, name, arguments = match.groups()
            params = [] if arguments.strip() in ("", "void") else [a.strip() for a in arguments.split(",")]
            kinds, names = [], []
            for param in params:
                words = re.findall(r"\w+|\*", param)
                if len(words) > 1 and re.fullmatch(r"\w+", words[-1]) and words[-1] not in C_INTS \
                        and words[-1] not in self.aliases and words[-1] not in self.records:
                    names.append(words[-1])
                    words = words[:-1]  # the parameter's name
                else:
                    names.append(None)
                kinds.append(self.kind(words))
            self.functions[name] = (self.kind(re.findall(r"\w+|\*", result)), kinds)
            self.names[name] = names

    def int_size(self, name):
        while name in self.aliases:
            name = self.aliases[name]
        if name not in C_INTS:
            raise SystemExit("header: unknown type " + name)
        return C_INTS[name]

    def kind(self, words):
        const = "const" in words
        words = [w for w in words if w != "const"]
        stars = words.count("*")
        base = [w for w in words if w != "*"]
        if len(base) != 1 or stars > 1:
            raise SystemExit("header: cannot read type " + " ".join(words))
        base = base[0]
        if base == "char" and stars == 1:
            return ("text",) if const else ("text-out",)
        inner = ("record", base) if base in self.records else ("int", self.int_size(base))
        return ("ptr", inner) if stars else inner


def layout(fields):
    """(name, element size, count) fields at their natural alignment: [(offset, bytes)], total size, names."""
    offset, placed, align = 0, [], 1
    for _, size, count in fields:
        offset = (offset + size - 1) // size * size if size else offset
        placed.append((offset, size * count))
        offset += size * count
        align = max(align, size)
    total = (offset + align - 1) // align * align
    return placed, total, [name.lower() for name, _, _ in fields]


def read_exports(root):
    names = []
    for path in sorted(glob.glob(os.path.join(root, "src", "*", "exports*.txt"))):
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if re.match(r"[A-Za-z]", line):
                names.append(line.split("=")[0].strip())
    return names


# ---- A binding, as read -----------------------------------------------------------------------------------------


class Binding:
    def __init__(self, language):
        self.language = language
        self.functions = {}  # name: (result allowed kinds, [allowed kinds per argument])
        self.names = {}  # name: [parameter names], when the binding names them
        self.passing = {}  # name: [how each parameter is passed: "value", or the language's by-reference word]
        self.constants = {}
        self.records = {}  # name: layout
        self.problems = []

    def problem(self, text):
        self.problems.append("%s: %s" % (self.language, text))

    def declare(self, name, result, arguments, names=None, passing=None):
        if name in self.functions:
            self.problem("%s is declared twice" % name)
        self.functions[name] = (result, arguments)
        if names is not None:
            self.names[name] = names
        if passing is not None:
            self.passing[name] = passing


def compare(binding, header, exports):
    declared, listed = set(binding.functions), set(exports)
    for name in sorted(listed - declared):
        binding.problem("%s is exported but not declared" % name)
    for name in sorted(declared - listed):
        binding.problem("%s is declared but not exported" % name)
    for name in sorted(declared & listed):
        result, arguments = binding.functions[name]
        want_result, want_arguments = header.functions[name]
        if not accepts(result, want_result):
            binding.problem("%s returns %s, the header's %s" % (name, "/".join(map(show, result)), show(want_result)))
        if len(arguments) != len(want_arguments):
            binding.problem("%s takes %d arguments, the header %d" % (name, len(arguments), len(want_arguments)))
            continue
        for index, (allowed, wanted) in enumerate(zip(arguments, want_arguments), 1):
            if not accepts(allowed, wanted):
                binding.problem("%s argument %d is %s, the header's %s"
                                % (name, index, "/".join(map(show, allowed)), show(wanted)))
        if name in binding.names:
            for index, (given, wanted) in enumerate(zip(binding.names[name], header.names[name]), 1):
                if wanted is not None and given.lower() not in {w.lower() for w in NAME_ALIASES.get(wanted, ())} \
                        | {wanted.lower()}:
                    binding.problem("%s argument %d is named %s, the header's %s" % (name, index, given, wanted))
        if name in binding.passing and binding.language in BY_REFERENCE:
            words = BY_REFERENCE[binding.language]
            for index, (given, wanted, param) in enumerate(
                    zip(binding.passing[name], want_arguments, header.names[name]), 1):
                expected = "value"
                if wanted[0] == "ptr" and wanted[1] is not None and wanted[1][0] in ("int", "record") \
                        and not (wanted[1] == ("int", 1)):
                    expected = words["out" if (name, param) in OUT_PARAMETERS else "inout"]
                if given != expected:
                    binding.problem("%s argument %d (%s) is passed %s, not %s" % (name, index, param, given, expected))
    for name, value in sorted(header.constants.items()):
        if name not in binding.constants:
            binding.problem("constant %s is missing" % name)
        elif binding.constants[name] != value:
            binding.problem("constant %s is %d, the header's %d" % (name, binding.constants[name], value))
    for name in sorted(set(binding.constants) - set(header.constants)):
        binding.problem("constant %s is not in the header" % name)
    for name, want in sorted(header.records.items()):
        if name not in binding.records:
            binding.problem("record %s is missing" % name)
        elif binding.records[name][:2] != want[:2]:
            binding.problem("record %s has fields (offset, bytes) %s and size %d, the header's %s and %d"
                            % (name, binding.records[name][0], binding.records[name][1], want[0], want[1]))
        elif binding.records[name][2] != want[2]:
            binding.problem("record %s has fields %s, the header's %s, in that order"
                            % (name, ", ".join(binding.records[name][2]), ", ".join(want[2])))


# The header's parameter names that a language reserves (Pascal: program, type, record; VB: Step, Name), and
# the names the bindings give them instead.
NAME_ALIASES = {
    "program": ("programNumber",),
    "type": ("objectType",),
    "record": ("rec",),
    "step": ("exchangeStep",),
    "name": ("fileName",),
}

# The scalar outputs the library only writes: C# passes them out; every other address of one value or one
# record is read and written (ref). Pascal passes both var, VB both ByRef.
OUT_PARAMETERS = {("ReadMemoryFree", "freeMemory"), ("OpenDirectory", "count"), ("Directory", "count"),
                  ("ReadUpLoadSegResp", "bytes"), ("ReadUpLoadSegment", "bytes")}
BY_REFERENCE = {
    "dotnet": {"out": "out", "inout": "ref"},
    "pascal": {"out": "var", "inout": "var"},
}


def integer(text):
    text = text.strip()
    match = re.fullmatch(r"(?:\$|&H|0x)([0-9A-Fa-f]+)&?", text)
    if match:
        return int(match.group(1), 16)
    return int(text.rstrip("&"))


# ---- Python ---------------------------------------------------------------------------------------------------


def read_python(path, header):
    """Reads native.py's declaration table without loading any library."""
    binding = Binding("python")
    source = open(path, encoding="utf-8").read()
    tree = ast.parse(source)
    names = {}  # module-level name: kind set
    ints = {"c_uint8": 1, "c_uint16": 2, "c_uint32": 4}

    def kinds_of(node):
        if isinstance(node, ast.Name):
            if node.id in ints:
                return [("int", ints[node.id])]
            if node.id == "c_char_p":
                return [("text",)]
            if node.id == "c_void_p":
                return [("ptr", None)]
            if node.id in names:
                return names[node.id]
            if node.id in binding.records:
                return [("record", node.id)]
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id == "ctypes":
            return kinds_of(ast.Name(node.attr))
        if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "POINTER" and len(node.args) == 1:
            inner = node.args[0]
            if isinstance(inner, ast.Name) and inner.id == "c_char":
                return [("text-out",)]
            return [("ptr", k) for k in kinds_of(inner)]
        raise ValueError(ast.unparse(node))

    stdcall = False
    functions = {}  # the typed functions of the exports
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            fields = []
            for statement in node.body:
                if isinstance(statement, ast.Assign) and statement.targets[0].id == "_fields_":
                    for element in statement.value.elts:
                        ftype = element.elts[1]
                        count = 1
                        if isinstance(ftype, ast.BinOp):
                            count = ftype.right.value if isinstance(ftype.right, ast.Constant) \
                                else binding.constants[ftype.right.id]
                            ftype = ftype.left
                        fields.append((element.elts[0].value, kinds_of(ftype)[0][1], count))
            binding.records[node.name] = layout(fields)
        elif isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name):
            target = node.targets[0].id
            if re.match(r"(ZEL|PHASE)_", target) and isinstance(node.value, ast.Constant):
                binding.constants[target] = node.value.value
            else:
                try:
                    names[target] = kinds_of(node.value)
                except ValueError:
                    pass
        elif isinstance(node, ast.If) and ast.unparse(node.test) in ("os.name == 'nt'", "sys.platform == 'win32'"):
            chosen = ast.unparse(node.body[0])
            stdcall = chosen == "_prototype = ctypes.WINFUNCTYPE"
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call) \
                and getattr(node.value.func, "id", None) == "_declare":
            arguments = node.value.args
            name = arguments[0].value
            try:
                pairs = [(a.elts[0].value, a.elts[1]) for a in arguments[2:]]
                binding.declare(name, kinds_of(arguments[1]), [kinds_of(kind) for _, kind in pairs],
                                [argument for argument, _ in pairs])
            except (ValueError, AttributeError, IndexError) as error:
                binding.problem("%s: cannot read its declaration (%s)" % (name, error))
        elif isinstance(node, ast.FunctionDef) and re.match(r"[A-Z]", node.name):
            functions[node.name] = node
    # Each export's typed function takes the declared names in order and hands them on in that order.
    for name in binding.functions:
        node = functions.get(name)
        if node is None:
            binding.problem("%s has no typed function" % name)
            continue
        params = [a.arg for a in node.args.args]
        if params != binding.names[name]:
            binding.problem("%s's function takes (%s), its declaration names (%s)"
                            % (name, ", ".join(params), ", ".join(binding.names[name])))
        calls = [c for c in ast.walk(node) if isinstance(c, ast.Call) and getattr(c.func, "id", None) in
                 ("_call", "_function")]
        handed = [ast.unparse(a) for a in calls[-1].args] if calls else []
        if calls and getattr(calls[-1].func, "id", None) == "_function":
            handed = [ast.unparse(a) for a in calls[-1].args[1].elts] if isinstance(calls[-1].args[1], ast.Tuple) \
                else []
            handed = [ast.unparse(calls[-1].args[0])] + handed
        if handed != [repr(name)] + params:
            binding.problem("%s's function hands on (%s), not its arguments in order"
                            % (name, ", ".join(handed[1:])))
    for name in sorted(set(functions) - set(binding.functions)):
        binding.problem("%s has a typed function but no declaration" % name)
    if not stdcall:
        binding.problem("the prototype factory is not ctypes.WINFUNCTYPE on Windows")
    if "_prototype(result, *(kind for _, kind in arguments))((name, self.handle))" not in source:
        binding.problem("the exports are not bound through the prototype factory")
    return binding


# ---- C# -----------------------------------------------------------------------------------------------------------

CS_INTS = {"byte": 1, "ushort": 2, "uint": 4}


def read_csharp(path, header):
    binding = Binding("dotnet")
    text = strip_c_comments(open(path, encoding="utf-8").read())
    for name, value in re.findall(r"\bconst\s+\w+\s+((?:ZEL|PHASE)_\w+)\s*=\s*([^;]+);", text):
        binding.constants[name] = integer(value)
    for name, body in re.findall(r"\bstruct\s+(\w+)\s*\{(.*?)\}", text, re.S):
        fields = []
        for size_const, ftype, fname in re.findall(
                r"(?:\[MarshalAs\(UnmanagedType\.ByValArray,\s*SizeConst\s*=\s*(\w+)\)\]\s*)?"
                r"public\s+(\w+(?:\[\])?)\s+(\w+)\s*;", body):
            count = 1
            if ftype.endswith("[]"):
                count = int(size_const) if size_const.isdigit() else binding.constants.get(size_const, 0)
                ftype = ftype[:-2]
            fields.append((fname, CS_INTS.get(ftype, 0), count))
        if not re.search(r"\[StructLayout\(LayoutKind\.Sequential[^\]]*\]\s*public\s+struct\s+" + name, text):
            binding.problem("struct %s has no sequential layout" % name)
        binding.records[name] = layout(fields)

    def kinds_of(words):
        words = [w for w in words if w not in ("In", "Out")]
        reference = words[0] in ("ref", "out", "in")
        if reference:
            words = words[1:]
        base = " ".join(words)
        if base in CS_INTS:
            kind = [("int", CS_INTS[base])]
        elif base in binding.records:
            kind = [("record", base)]
        elif base == "string" and not reference:
            return [("text",)]
        elif base == "StringBuilder" and not reference:
            return [("text-out",)]
        elif base == "byte []" and not reference:
            return [("ptr", ("int", 1)), ("text-out",)]
        elif base == "IntPtr" and not reference:
            return [("ptr", None)]
        else:
            raise ValueError(base)
        return [("ptr", k) for k in kind] if reference else kind

    required = ["CallingConvention = CallingConvention.StdCall", "CharSet = CharSet.Ansi",
                "BestFitMapping = false", "ThrowOnUnmappableChar = true", "ExactSpelling = true"]
    for attributes, result, name, params in re.findall(
            r"\[DllImport\(([^\]]*)\)\]\s*(?:public|internal)\s+static\s+extern\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;",
            text):
        flat = " ".join(attributes.split())
        for attribute in required:
            if attribute not in flat:
                binding.problem("%s lacks %s" % (name, attribute))
        entry = re.search(r'EntryPoint\s*=\s*"(\w+)"', flat)
        if entry and entry.group(1) != name:
            binding.problem("%s has the entry point %s" % (name, entry.group(1)))
        try:
            arguments, names, passing = [], [], []
            params = re.sub(r"\[[^\]]+\]\s*(?=\w)", " ", params)  # attributes: [In, Out], [MarshalAs(...)]
            for param in (p for p in params.split(",") if p.strip()):
                all_words = [w.replace(" ", "") for w in re.findall(r"\w+(?:\s*\[\])?", param)]
                words = all_words[:-1]
                arguments.append(kinds_of([w.replace("[]", " []") for w in words]))
                names.append(all_words[-1].lstrip("@"))
                passing.append(words[0] if words[0] in ("ref", "out", "in") else "value")
            binding.declare(name, kinds_of([result]), arguments, names, passing)
        except ValueError as error:
            binding.problem("%s: unknown type %s" % (name, error))
    if "extern" in text and len(re.findall(r"\bstatic\s+extern\b", text)) != len(binding.functions):
        binding.problem("a static extern declaration without a DllImport attribute the check can read")
    return binding


# ---- Pascal ---------------------------------------------------------------------------------------------------

# Not LongWord or LongInt: Delphi makes them 64-bit on 64-bit Linux and iOS.
PAS_INTS = {"byte": 1, "word": 2, "cardinal": 4, "uint32": 4, "uint16": 2, "uint8": 1}
PAS_POINTERS = {"pbyte": ("int", 1), "pword": ("int", 2), "pcardinal": ("int", 4)}


def read_pascal(path, header):
    binding = Binding("pascal")
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"\{[^}]*\}|\(\*.*?\*\)|//[^\n]*", " ", text, flags=re.S)
    if re.search(r"\bPChar\b", text, re.I):
        binding.problem("PChar is used: it is a wide string in newer compilers; use PAnsiChar")
    aliases = {}
    for name, target in re.findall(r"\b(\w+)\s*=\s*(\^?\w+)\s*;", text):
        aliases[name.lower()] = target.lower()
    for name, value in re.findall(r"\b((?:ZEL|PHASE)_\w+)\s*=\s*(\$?[0-9A-Fa-f]+)\s*;", text):
        binding.constants[name] = integer(value)
    record_names = {}
    for name, body in re.findall(r"\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\s*;", text, re.S | re.I):
        fields = []
        for names, ftype in re.findall(r"([\w\s,]+?)\s*:\s*([^;]+);", body):
            match = re.fullmatch(r"array\s*\[\s*(\d+)\s*\.\.\s*(\d+)\s*\]\s*of\s+(\w+)", ftype.strip(), re.I)
            count = int(match.group(2)) - int(match.group(1)) + 1 if match else 1
            base = (match.group(3) if match else ftype.strip()).lower()
            for fname in names.split(","):
                fields.append((fname.strip(), PAS_INTS.get(resolve(aliases, base), 0), count))
        record_names[name.lower()] = name
        binding.records[name[1:] if name[0] in "Tt" else name] = layout(fields)

    def record_of(base):
        if base in record_names:
            actual = record_names[base]
            return ("record", actual[1:] if actual[0] in "Tt" else actual)
        return None

    def kinds_of(base, reference=False):
        base = resolve(aliases, base.lower())
        if base.startswith("^"):
            inner = kinds_of(base[1:])
            return [("ptr", k) for k in inner]
        if base in PAS_INTS:
            kind = [("int", PAS_INTS[base])]
        elif record_of(base):
            kind = [record_of(base)]
        elif base == "pansichar" and not reference:
            return [("text",), ("text-out",)]
        elif base in PAS_POINTERS and not reference:
            return [("ptr", PAS_POINTERS[base])]
        elif base == "pointer" and not reference:
            return [("ptr", None)]
        else:
            raise ValueError(base)
        return [("ptr", k) for k in kind] if reference else kind

    for name, params, result, directives in re.findall(
            r"\bfunction\s+(\w+)\s*(?:\(([^)]*)\))?\s*:\s*(\w+)\s*;"
            r"((?:\s*(?:stdcall|cdecl|pascal|register|safecall|external|overload|inline)\b[^;()]*;)*)",
            text, re.I):
        flat = " ".join(directives.lower().split())
        if "external" not in flat:
            continue  # a function of the unit's own
        if not re.search(r"\bstdcall\b", flat):
            binding.problem("%s is not stdcall" % name)
        entry = re.search(r"\bname\s+'(\w+)'", directives, re.I)
        if entry and entry.group(1) != name:
            binding.problem("%s has the entry point %s" % (name, entry.group(1)))
        if not re.search(r"\bexternal\s+ZEL2_LIBRARY\b", directives, re.I):
            binding.problem("%s is not external ZEL2_LIBRARY" % name)
        try:
            arguments = []
            names, passing = [], []
            for group in (g for g in (params or "").split(";") if g.strip()):
                mode, group_names, ptype = re.fullmatch(
                    r"\s*(var\s+|out\s+|const\s+|constref\s+)?([\w\s,]+?)\s*:\s*(\w+)\s*", group, re.I).groups()
                mode = mode.strip().lower() if mode else "value"
                reference = mode in ("var", "out", "constref")
                for each in group_names.split(","):
                    arguments.append(kinds_of(ptype, reference))
                    names.append(each.strip())
                    passing.append(mode)
            binding.declare(name, kinds_of(result), arguments, names, passing)
        except (ValueError, AttributeError) as error:
            binding.problem("%s: cannot read its parameters (%s)" % (name, error))
    return binding


def resolve(aliases, name):
    seen = set()
    while name in aliases and name not in seen:
        seen.add(name)
        name = aliases[name]
    return name


# ---- VBA and VB6 ----------------------------------------------------------------------------------------------

VB_INTS = {"byte": 1, "integer": 2, "long": 4}


def read_vba(path, header):
    """Reads both branches of zel2.bas: VBA7 (PtrSafe, LongPtr) and the older hosts (VB6, Office before 2010)."""
    lines = open(path, encoding="utf-8").read().replace(" _\r\n", " ").replace(" _\n", " ").splitlines()
    branches = {"VBA7": Binding("vba (VBA7)"), "VB6": Binding("vba (VB6)")}
    branch = None
    records, fields, record = {}, [], None
    constants, problems = {}, []
    for line in lines:
        code = re.sub(r"(^|\s)'.*$", "", line).strip()
        lowered = code.lower()
        if lowered.startswith("#if vba7"):
            branch = "VBA7"
        elif lowered.startswith("#else") and branch:
            branch = "VB6"
        elif lowered.startswith("#end if"):
            branch = None
        match = re.fullmatch(r"(?:Public\s+)?Type\s+(\w+)", code, re.I)
        if match:
            record, fields = match.group(1), []
            continue
        if record:
            if re.fullmatch(r"End\s+Type", code, re.I):
                records[record] = layout(fields)
                record = None
            elif code:
                field = re.fullmatch(r"(\w+)(?:\((\d+)\s+To\s+(\d+)\))?\s+As\s+(\w+)", code, re.I)
                count = int(field.group(3)) - int(field.group(2)) + 1 if field.group(2) else 1
                fields.append((field.group(1), VB_INTS.get(field.group(4).lower(), 0), count))
            continue
        match = re.fullmatch(r"(?:Public\s+)?Const\s+((?:ZEL|PHASE)_\w+)\s+As\s+(\w+)\s*=\s*(\S+)", code, re.I)
        if match:
            name, vtype, literal = match.groups()
            value = vb_integer(literal)
            low, high = VB_RANGES.get(vtype.lower(), (0, -1))
            if not low <= value <= high:
                problems.append("constant %s: %s is %d in VB, which does not fit its type %s"
                                % (name, literal, value, vtype))
            constants[name] = value
            continue
        match = re.fullmatch(r"(?:(?:Public|Private)\s+)?Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+"
                             r"\"([^\"]+)\"\s*(?:Alias\s+\"(\w+)\"\s*)?\((.*)\)\s*(?:As\s+(\w+))?", code, re.I)
        if match:
            ptrsafe, _, name, lib, alias, params, result = match.groups()
            if branch is None:
                for each in branches.values():
                    each.problem("%s is declared outside the #If VBA7 branches" % name)
                continue
            binding = branches[branch]
            if lib.lower() != "zel2.dll":
                binding.problem("%s is declared in %s" % (name, lib))
            if alias and alias != name:
                binding.problem("%s has the alias %s" % (name, alias))
            if re.search(r"\bCDecl\b", code, re.I):
                binding.problem("%s is CDecl: Declare must stay stdcall" % name)
            if branch == "VBA7" and not ptrsafe:
                binding.problem("%s lacks PtrSafe" % name)
            if branch == "VB6" and ptrsafe:
                binding.problem("%s is PtrSafe in the branch for older hosts" % name)
            try:
                arguments = [vb_kinds(p, records, branch) for p in split_params(params)]
                names = [re.fullmatch(r"(?:(?:ByVal|ByRef)\s+)?(\w+).*", p, re.I).group(1)
                         for p in split_params(params)]
                binding.declare(name, vb_result(result or "", branch), arguments, names)
            except ValueError as error:
                binding.problem("%s: unknown type %s" % (name, error))
    for binding in branches.values():
        binding.constants = dict(constants)
        binding.records = dict(records)
        binding.problems += ["%s: %s" % (binding.language, text) for text in problems]
    return list(branches.values())


# A VB literal's value: &H and &O literals without the & suffix are 16-bit Integers, so that &HFFFE is -2;
# with the suffix they are 32-bit Longs. Decimal literals keep their value.
VB_RANGES = {"byte": (0, 0xFF), "integer": (-0x8000, 0x7FFF), "long": (-0x80000000, 0x7FFFFFFF)}


def vb_integer(text):
    match = re.fullmatch(r"&([HO])([0-9A-Fa-f]+)(&?)", text.strip(), re.I)
    if not match:
        return int(text.strip().rstrip("&"))
    value = int(match.group(2), 16 if match.group(1).upper() == "H" else 8)
    bits = 32 if match.group(3) else 16
    if value < 1 << bits and value >= 1 << (bits - 1):
        value -= 1 << bits
    return value


def split_params(params):
    return [p.strip() for p in params.split(",") if p.strip()]


def vb_kinds(param, records, branch):
    match = re.fullmatch(r"(?:(ByVal|ByRef)\s+)?(\w+)(\(\))?\s+As\s+(\w+)", param, re.I)
    if not match:
        raise ValueError(param)
    passing, _, array, vtype = match.groups()
    by_value = (passing or "ByRef").lower() == "byval"
    vtype = vtype.lower()
    pointer = "longptr" if branch == "VBA7" else "long"
    if by_value:
        if vtype == "string":
            return [("text",), ("text-out",)]
        if vtype == pointer and branch == "VBA7":
            return [("ptr", None)]
        if vtype in VB_INTS:
            return [("int", VB_INTS[vtype])]
        raise ValueError(param)
    for name in records:
        if name.lower() == vtype:
            return [("ptr", ("record", name))]
    if vtype in VB_INTS:
        return [("ptr", ("int", VB_INTS[vtype]))]
    raise ValueError(param)


def vb_result(vtype, branch):
    vtype = vtype.lower()
    if vtype == "longptr" and branch == "VBA7":
        return [("ptr", None)]
    if vtype == "long" and branch == "VB6":
        return [("ptr", None), ("int", 4)]
    if vtype in VB_INTS:
        return [("int", VB_INTS[vtype])]
    raise ValueError(vtype)


# ---- Main ---------------------------------------------------------------------------------------------------------

READERS = {
    "python": ("bindings/python/src/zel2/native.py", read_python),
    "dotnet": ("bindings/dotnet/Zel2.cs", read_csharp),
    "pascal": ("bindings/pascal/zel2.pas", read_pascal),
    "vba": ("bindings/vba/zel2.bas", read_vba),
}


def check(root, only=None):
    header = Header(os.path.join(root, "include", "zel2.h"))
    exports = read_exports(root)
    problems = []
    for name in exports:
        if name not in header.functions:
            problems.append("header: %s is exported but not declared" % name)
    for language, (relative, reader) in READERS.items():
        if only and language not in only:
            continue
        path = os.path.join(root, relative)
        if not os.path.exists(path):
            problems.append("%s: %s is missing" % (language, relative))
            continue
        bindings = reader(path, header)
        for binding in bindings if isinstance(bindings, list) else [bindings]:
            compare(binding, header, exports)
            problems += binding.problems
    return problems, len(exports), len(header.constants)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--only", nargs="*", choices=sorted(READERS))
    options = parser.parse_args()
    problems, exports, constants = check(options.root, options.only)
    for problem in problems:
        print(problem)
    if problems:
        print("bindings drift from include/zel2.h: %d differences" % len(problems))
        return 1
    print("bindings match include/zel2.h: %d exports, %d constants" % (exports, constants))
    return 0


if __name__ == "__main__":
    sys.exit(main())
