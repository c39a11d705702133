#!/usr/bin/env python3
"""Holds the four bindings to include/zel2.h, include/zel2host.h and their export lists.

Each binding must declare exactly the exported names of both libraries (second names included), every one bound
to its own library (zel2 or zel2host), with the header's argument count, argument and result sizes and kinds
(integer, signed integer, pointer to what, text), argument names, the stdcall marker of its language, and the
headers' ZEL_, PHASE_ and ZH_ constants with their values; its records must have the headers' field names,
offsets and sizes, with 4-byte and with 8-byte pointers; the layer's callback types, where the language has
them, the header's arguments and the stdcall marker. The headers are read as C: comments are dropped and a
prototype may span lines.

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
# ("int", bytes) an unsigned integer; ("sint", bytes) a signed one; ("ptr", kind) a pointer to kind;
# ("record", name); ("fn", name) a callback of the header's type name; ("text",) const char*; ("text-out",) char*;
# ("ptr", None) a pointer of any kind (an untyped address); ("void",) no result.


def show(kind):
    if kind is None:
        return "any"
    if kind[0] == "int":
        return "u%d" % (8 * kind[1])
    if kind[0] == "sint":
        return "i%d" % (8 * kind[1])
    if kind[0] == "ptr":
        return show(kind[1]) + "*"
    if kind[0] in ("record", "fn"):
        return kind[1]
    return kind[0]


def unsigned(kind):
    if kind is None or kind[0] not in ("sint", "ptr"):
        return kind
    return ("int", kind[1]) if kind[0] == "sint" else ("ptr", unsigned(kind[1]))


def accepts(allowed, wanted):
    """allowed: the kinds a binding's type can stand for; wanted: the header's kind."""
    for kind in allowed:
        if kind == wanted:
            return True
        if kind == ("ptr", None) and wanted[0] in ("ptr", "text", "text-out", "fn"):
            return True
    return False


POINTER = "P"  # a field's size when it is an address: 4 or 8 bytes, as the platform has it
POINTER_SIZES = (4, 8)


def size_of(kind):
    """A field's element size: an integer's bytes, or POINTER for an address of any kind."""
    if kind[0] in ("int", "sint"):
        return kind[1]
    if kind[0] in ("ptr", "text", "text-out", "fn"):
        return POINTER
    raise ValueError(show(kind))


# ---- The headers ----------------------------------------------------------------------------------------------

C_INTS = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "char": 1}
C_SIGNED = {"int8_t": 1, "int16_t": 2, "int32_t": 4}


def strip_c_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


class Header:
    """One header: its constants of the given prefixes, records, callback types and the declarations that carry
    its export macro. base: the header it includes, whose types it may use."""

    def __init__(self, path, api="ZEL_API", prefixes=("ZEL", "PHASE"), base=None):
        self.file = os.path.basename(path)
        self.text = strip_c_comments(open(path, encoding="utf-8").read())
        self.aliases = dict(base.aliases) if base else {}
        self.aliases.update((new, old) for old, new in re.findall(r"typedef\s+(\w+)\s+(\w+)\s*;", self.text))
        self.constants = {}
        pattern = r"^\s*#\s*define\s+((?:%s)_\w+)[ \t]+([^\n]*)$" % "|".join(prefixes)
        for name, value in re.findall(pattern, self.text, re.M):
            value = value.strip()
            if re.fullmatch(r"(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*", value):
                self.constants[name] = int(value.rstrip("uUlL"), 0)
        self.known_constants = dict(base.known_constants) if base else {}
        self.known_constants.update(self.constants)
        self.type_records = set(base.type_records) if base else set()
        self.type_callbacks = set(base.type_callbacks) if base else set()
        # Callback types first by name, so that records may hold them; their arguments once the records are read.
        callbacks = re.findall(r"typedef\s+([\w\s\*]+?)\s*\(\s*ZEL_CALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;",
                               self.text)
        self.type_callbacks.update(name for _, name, _ in callbacks)
        structs = re.findall(r"typedef\s+struct\s+\w*\s*\{(.*?)\}\s*(\w+)\s*;", self.text, re.S)
        self.type_records.update(name for _, name in structs)
        self.records = {}  # name: [(field, element size or POINTER, count)]
        for body, name in structs:
            fields = []
            for statement in (s.strip() for s in body.split(";")):
                if not statement:
                    continue
                match = re.fullmatch(r"(.*?)(\w+)\s*(?:\[\s*(\w+)\s*\])?", statement, re.S)
                words = re.findall(r"\w+|\*", match.group(1))
                count = match.group(3)
                n = 1 if not count else (int(count, 0) if count[0].isdigit() else self.known_constants[count])
                fields.append((match.group(2), size_of(self.kind(words)), n))
            self.records[name] = fields
        self.callbacks = {}  # name: (result kind, [argument kinds], [argument names])
        for result, name, arguments in callbacks:
            kinds, names = self.parameters(arguments)
            self.callbacks[name] = (self.kind(re.findall(r"\w+|\*", result)), kinds, names)
        self.functions = {}
        self.names = {}  # function: its parameters' names, in order
        self.consts = {}  # function: for each parameter, whether it points to const
        # Declarations, with the preprocessor's lines (the macros' own definitions) left out.
        code = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*$", " ", self.text, flags=re.M)
        for declaration in re.findall(r"\b%s\b([^;{}]*);" % api, code):
            match = re.fullmatch(r"\s*(.+?)\s*\bZEL_CALL\s+(\w+)\s*\((.*)\)\s*", declaration, re.S)
            if not match:
                raise SystemExit("header: a declaration without ZEL_CALL: " + " ".join(declaration.split()))
            result, name, arguments = match.groups()
            kinds, names = self.parameters(arguments)
            self.functions[name] = (self.kind(re.findall(r"\w+|\*", result)), kinds)
            self.names[name] = names
            self.consts[name] = [re.match(r"\s*const\b", p) is not None for p in self.split(arguments)]

    @staticmethod
    def split(arguments):
        return [] if arguments.strip() in ("", "void") else [a.strip() for a in arguments.split(",")]

    def is_type(self, word):
        return word in C_INTS or word in C_SIGNED or word in self.aliases or word in self.type_records \
            or word in self.type_callbacks or word in ("void", "const", "volatile")

    def parameters(self, arguments):
        kinds, names = [], []
        for param in self.split(arguments):
            words = re.findall(r"\w+|\*", param)
            if len(words) > 1 and re.fullmatch(r"\w+", words[-1]) and not self.is_type(words[-1]):
                names.append(words[-1])
                words = words[:-1]  # the parameter's name
            else:
                names.append(None)
            kinds.append(self.kind(words))
        return kinds, names

    def int_kind(self, name):
        while name in self.aliases:
            name = self.aliases[name]
        if name in C_INTS:
            return ("int", C_INTS[name])
        if name in C_SIGNED:
            return ("sint", C_SIGNED[name])
        raise SystemExit("header: unknown type " + name)

    def kind(self, words):
        const = bool(words) and words[0] == "const"
        words = [w for w in words if w not in ("const", "volatile")]
        stars = words.count("*")
        base = [w for w in words if w != "*"]
        if len(base) != 1 or stars > 2:
            raise SystemExit("header: cannot read type " + " ".join(words))
        base = base[0]
        if base == "char" and stars:
            kind, stars = (("text",) if const else ("text-out",)), stars - 1
        elif base == "void":
            kind, stars = (("void",), 0) if not stars else (("ptr", None), stars - 1)
        elif base in self.type_callbacks:
            kind = ("fn", base)
        elif base in self.type_records:
            kind = ("record", base)
        else:
            kind = self.int_kind(base)
        for _ in range(stars):
            kind = ("ptr", kind)
        return kind


def layout(fields, pointer=8):
    """(name, element size or POINTER, count) fields at their natural alignment, an address of pointer bytes:
    [(offset, bytes)], total size, names."""
    offset, placed, align = 0, [], 1
    for _, size, count in fields:
        size = pointer if size == POINTER else size
        offset = (offset + size - 1) // size * size if size else offset
        placed.append((offset, size * count))
        offset += size * count
        align = max(align, size)
    total = (offset + align - 1) // align * align
    return placed, total, [name.lower() for name, _, _ in fields]


def has_pointers(fields):
    return any(size == POINTER for _, size, _ in fields)


def read_exports(root, folder="src", pattern="*/exports*.txt"):
    names = []
    for path in sorted(glob.glob(os.path.join(root, folder, pattern))):
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if re.match(r"[A-Za-z]", line):
                names.append(line.split("=")[0].strip())
    return names


def read_host_exports(root, header):
    """The layer's export list: host/exports*.txt, else the EXPORTS of host/*.def, else the header's functions."""
    names = read_exports(root, "host", "exports*.txt")
    if names:
        return names
    for path in sorted(glob.glob(os.path.join(root, "host", "*.def"))):
        listing = False
        for line in open(path, encoding="utf-8"):
            words = line.split(";")[0].split()
            if words and words[0].upper() == "EXPORTS":
                listing, words = True, words[1:]
            elif words and words[0].upper() in ("LIBRARY", "NAME", "DESCRIPTION", "VERSION", "HEAPSIZE"):
                listing = False
                continue
            if listing and words:
                names.append(words[0].split("=")[0])
    return names or sorted(header.functions)


class Part:
    """One library of the contract: its header, its export list and the library id its declarations bind to."""

    def __init__(self, header, exports, library):
        self.header, self.exports, self.library = header, exports, library


# How each language binds a declaration to its library, as the readers record it, and how a missing one is
# declared. Python: the table it is declared in; .NET: the DllImport's library name; Pascal: the library constant
# its Bind names (or its external's); VB: the Declare's Lib.
LIBRARIES = {
    "python": {"zel2": "_declare", "zel2host": "_declare_host"},
    "dotnet": {"zel2": "zel2", "zel2host": "zel2host"},
    "pascal": {"zel2": "ZEL2_LIBRARY", "zel2host": "ZEL2HOST_LIBRARY"},
    "vba": {"zel2": "zel2.dll", "zel2host": "zel2host.dll"},
}
HOW = {
    "python": '_declare_host(...) in native.py, and a typed function that hands its arguments to _host_call',
    "dotnet": '[DllImport("zel2host", CallingConvention = CallingConvention.StdCall, ...)] static extern',
    "pascal": "a variable Name: function(...): ...; stdcall; bound by Bind(Name, 'Name', ZEL2HOST_LIBRARY)",
    "vba": 'Declare ... Lib "zel2host.dll", in both #If VBA7 branches',
}


# ---- A binding, as read -----------------------------------------------------------------------------------------


class Binding:
    def __init__(self, language, family=None, pointer_sizes=POINTER_SIZES, has_callbacks=True):
        self.language = language
        self.family = family or language  # the key of LIBRARIES and HOW
        self.pointer_sizes = pointer_sizes  # the pointer sizes of the platforms it runs on
        self.has_callbacks = has_callbacks  # whether the language declares callback types
        self.functions = {}  # name: (result allowed kinds, [allowed kinds per argument])
        self.names = {}  # name: [parameter names], when the binding names them
        self.passing = {}  # name: [how each parameter is passed: "value", or the language's by-reference word]
        self.libraries = {}  # name: the library it is bound to, in the words of LIBRARIES
        self.callbacks = {}  # name: (result allowed kinds, [allowed kinds], [names] or None, stdcall)
        self.constants = {}
        self.records = {}  # name: [(field, element size or POINTER, count)]
        self.problems = []
        # VB: a 32-bit constant beyond a Long's range is written as the negative Long of the same bits, as VB
        # passes it (ZH_ALL_LINKS is -1 or &HFFFFFFFF).
        self.wraps_constants = False
        # VB has no unsigned types: its Integer and Long stand for both kinds of their size.
        self.signless = False

    def accepts(self, allowed, wanted):
        return accepts(allowed, unsigned(wanted) if self.signless else wanted)

    def problem(self, text):
        self.problems.append("%s: %s" % (self.language, text))

    def declare(self, name, result, arguments, names=None, passing=None, library=None):
        if name in self.functions:
            self.problem("%s is declared twice" % name)
        self.functions[name] = (result, arguments)
        if names is not None:
            self.names[name] = names
        if passing is not None:
            self.passing[name] = passing
        self.libraries[name] = library


def named_alike(given, wanted):
    return given.lower() in {w.lower() for w in NAME_ALIASES.get(wanted, ())} | {wanted.lower()}


def compare(binding, parts):
    declared = set(binding.functions)
    owner = {}  # export: its part
    for part in parts:
        for name in part.exports:
            owner.setdefault(name, part)
    for part in parts:
        for name in sorted(set(part.exports) - declared):
            if part.library == "zel2":
                binding.problem("%s is exported but not declared" % name)
            else:
                binding.problem("%s is exported but not declared (%s; declare it with %s)"
                                % (name, part.header.file, HOW[binding.family]))
    for name in sorted(declared - set(owner)):
        binding.problem("%s is declared but not exported" % name)
    for name in sorted(declared & set(owner)):
        part = owner[name]
        header = part.header
        if name not in header.functions:
            continue  # the export list names what its header lacks: reported once, below
        wanted_library = LIBRARIES[binding.family][part.library]
        given_library = binding.libraries.get(name)
        if given_library is not None and given_library != wanted_library:
            binding.problem(LIBRARY_MESSAGES[binding.family] % (name, wanted_library, given_library))
        result, arguments = binding.functions[name]
        want_result, want_arguments = header.functions[name]
        if not binding.accepts(result, want_result):
            binding.problem("%s returns %s, the header's %s" % (name, "/".join(map(show, result)), show(want_result)))
        if len(arguments) != len(want_arguments):
            binding.problem("%s takes %d arguments, the header %d" % (name, len(arguments), len(want_arguments)))
            continue
        for index, (allowed, wanted) in enumerate(zip(arguments, want_arguments), 1):
            if not binding.accepts(allowed, wanted):
                binding.problem("%s argument %d is %s, the header's %s"
                                % (name, index, "/".join(map(show, allowed)), show(wanted)))
        if name in binding.names:
            for index, (given, wanted) in enumerate(zip(binding.names[name], header.names[name]), 1):
                if wanted is not None and not named_alike(given, wanted):
                    binding.problem("%s argument %d is named %s, the header's %s" % (name, index, given, wanted))
        if name in binding.passing and binding.family in BY_REFERENCE:
            words = BY_REFERENCE[binding.family]
            for index, (given, wanted, param, const) in enumerate(
                    zip(binding.passing[name], want_arguments, header.names[name], header.consts[name]), 1):
                expected = ["value"]
                if wanted[0] == "ptr" and wanted[1] is not None and wanted[1][0] in ("int", "sint", "record") \
                        and not (wanted[1] == ("int", 1)):
                    expected = [words["out" if (name, param) in OUT_PARAMETERS else "inout"]]
                    if part.library != "zel2":
                        # The layer's records and values: by reference, read-only ones also as const references,
                        # or as typed pointers by value.
                        expected += (words["const"] if const else []) + ["value"]
                if given not in expected:
                    binding.problem("%s argument %d (%s) is passed %s, not %s"
                                    % (name, index, param, given, " or ".join(expected)))
    constants, records, callbacks = {}, {}, {}
    for part in parts:
        constants.update(part.header.constants)
        records.update(part.header.records)
        callbacks.update(part.header.callbacks)
    for name, value in sorted(constants.items()):
        if name not in binding.constants:
            binding.problem("constant %s is missing" % name)
        elif binding.constants[name] is None:
            pass  # its value could not be read: reported by the reader
        elif binding.constants[name] != value and not (
                binding.wraps_constants and value >= 1 << 31 and binding.constants[name] + (1 << 32) == value):
            binding.problem("constant %s is %s, the header's %d" % (name, binding.constants[name], value))
    for name in sorted(set(binding.constants) - set(constants)):
        binding.problem("constant %s is not in the header" % name)
    for name, want in sorted(records.items()):
        if name not in binding.records:
            binding.problem("record %s is missing" % name)
            continue
        given = binding.records[name]
        for pointer in binding.pointer_sizes if has_pointers(want) or has_pointers(given) else (4,):
            ours, theirs = layout(given, pointer), layout(want, pointer)
            if ours[:2] != theirs[:2]:
                binding.problem("record %s has fields (offset, bytes) %s and size %d, the header's %s and %d%s"
                                % (name, ours[0], ours[1], theirs[0], theirs[1],
                                   " (with %d-byte pointers)" % pointer if has_pointers(want) else ""))
                break
        else:
            names = [field for field, _, _ in given]
            if len(names) != len(want) or not all(named_alike(g, w) for g, (w, _, _) in zip(names, want)):
                binding.problem("record %s has fields %s, the header's %s, in that order"
                                % (name, ", ".join(n.lower() for n in names), ", ".join(w.lower() for w, _, _ in want)))
    if binding.has_callbacks:
        for name, (want_result, want_arguments, want_names) in sorted(callbacks.items()):
            if name not in binding.callbacks:
                binding.problem("callback type %s is missing" % name)
                continue
            result, arguments, names, stdcall = binding.callbacks[name]
            if not stdcall:
                binding.problem("callback type %s is not %s" % (name, STDCALL_WORDS[binding.family]))
            if not binding.accepts(result, want_result):
                binding.problem("callback type %s returns %s, the header's %s"
                                % (name, "/".join(map(show, result)), show(want_result)))
            if len(arguments) != len(want_arguments):
                binding.problem("callback type %s takes %d arguments, the header %d"
                                % (name, len(arguments), len(want_arguments)))
                continue
            for index, (allowed, wanted) in enumerate(zip(arguments, want_arguments), 1):
                if not binding.accepts(allowed, wanted):
                    binding.problem("callback type %s argument %d is %s, the header's %s"
                                    % (name, index, "/".join(map(show, allowed)), show(wanted)))
            for index, (given, wanted) in enumerate(zip(names or [], want_names), 1):
                if wanted is not None and not named_alike(given, wanted):
                    binding.problem("callback type %s argument %d is named %s, the header's %s"
                                    % (name, index, given, wanted))


LIBRARY_MESSAGES = {
    "python": "%s is not declared with %s but with %s",
    "dotnet": "%s is not imported from \"%s\" but from \"%s\"",
    "pascal": "%s is not bound from %s but from %s",
    "vba": "%s is not declared in %s but in %s",
}
STDCALL_WORDS = {
    "python": "made by the prototype factory (_prototype: WINFUNCTYPE on Windows)",
    "dotnet": "[UnmanagedFunctionPointer(CallingConvention.StdCall)]",
    "pascal": "stdcall",
}

# The header's parameter and field names that a language reserves (Pascal: program, type, record; VB: Step, Name),
# and the names the bindings give them instead.
NAME_ALIASES = {
    "program": ("programNumber",),
    "type": ("objectType",),
    "record": ("rec",),
    "step": ("exchangeStep",),
    "name": ("fileName",),
}

# The scalar outputs the library only writes: C# passes them out; every other address of one value or one
# record is read and written (ref). Pascal passes both var, VB both ByRef. The layer's read-only records may
# also go as const references: C# in, Pascal constref.
OUT_PARAMETERS = {("ReadMemoryFree", "freeMemory"), ("OpenDirectory", "count"), ("Directory", "count"),
                  ("ReadUpLoadSegResp", "bytes"), ("ReadUpLoadSegment", "bytes")}
BY_REFERENCE = {
    "dotnet": {"out": "out", "inout": "ref", "const": ["in"]},
    "pascal": {"out": "var", "inout": "var", "const": ["constref"]},
}


def integer(text):
    text = text.strip()
    match = re.fullmatch(r"(?:\$|&H|0x)([0-9A-Fa-f]+)(?:&|[uUlL]*)", text)
    if match:
        return int(match.group(1), 16)
    return int(re.sub(r"(?<=\d)[uUlL]+$", "", text.rstrip("&")))


def read_integer(binding, name, text):
    try:
        return integer(text)
    except ValueError:
        binding.problem("constant %s: its value %s cannot be read; write it as a number" % (name, text.strip()))
        return None


def evaluate(expression, constants):
    """A bound of an array: a number or a constant, plus or minus numbers and constants."""
    total = 0
    for sign, term in re.findall(r"([+-]?)\s*(\$?\w+)", expression):
        value = constants[term] if term in constants else integer(term)
        total += -value if sign == "-" else value
    return total


# ---- Python ---------------------------------------------------------------------------------------------------

PY_INTS = {"c_uint8": ("int", 1), "c_uint16": ("int", 2), "c_uint32": ("int", 4), "c_char": ("int", 1),
           "c_int32": ("sint", 4)}
# Each table's typed functions hand their arguments to these helpers.
PY_HELPERS = {"_declare": ("_call", "_function"), "_declare_host": ("_host_call", "_host_function")}


def read_python(path):
    """Reads native.py's declaration tables without loading any library."""
    binding = Binding("python")
    source = open(path, encoding="utf-8").read()
    tree = ast.parse(source)
    names = {}  # module-level name: kind set

    def kinds_of(node):
        if isinstance(node, ast.Constant) and node.value is None:
            return [("void",)]
        if isinstance(node, ast.Name):
            if node.id in PY_INTS:
                return [PY_INTS[node.id]]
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
                        field, ftype = element.elts[0].value, element.elts[1]
                        count = 1
                        try:
                            if isinstance(ftype, ast.BinOp):
                                count = ftype.right.value if isinstance(ftype.right, ast.Constant) \
                                    else binding.constants[ftype.right.id]
                                ftype = ftype.left
                            fields.append((field, size_of(kinds_of(ftype)[0]), count))
                        except (ValueError, KeyError) as error:
                            binding.problem("record %s: field %s: cannot read its type (%s)" % (node.name, field, error))
            binding.records[node.name] = fields
        elif isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name):
            target = node.targets[0].id
            value = node.value
            if re.match(r"(ZEL|PHASE|ZH)_", target) and isinstance(value, ast.Constant):
                binding.constants[target] = value.value
            elif isinstance(value, ast.Call) and ast.unparse(value.func) in (
                    "_prototype", "ctypes.CFUNCTYPE", "ctypes.WINFUNCTYPE", "CFUNCTYPE", "WINFUNCTYPE"):
                # A callback type: its result, then its arguments.
                try:
                    binding.callbacks[target] = (kinds_of(value.args[0]), [kinds_of(a) for a in value.args[1:]],
                                                 None, ast.unparse(value.func) == "_prototype")
                    names[target] = [("fn", target)]
                except (ValueError, IndexError) as error:
                    binding.problem("callback type %s: cannot read it (%s)" % (target, error))
            else:
                try:
                    names[target] = kinds_of(value)
                except ValueError:
                    pass
        elif isinstance(node, ast.If) and ast.unparse(node.test) in ("os.name == 'nt'", "sys.platform == 'win32'"):
            chosen = ast.unparse(node.body[0])
            if chosen.startswith("_prototype ="):
                stdcall = chosen == "_prototype = ctypes.WINFUNCTYPE"
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call) \
                and getattr(node.value.func, "id", None) in PY_HELPERS:
            table = node.value.func.id
            arguments = node.value.args
            name = arguments[0].value
            try:
                pairs = [(a.elts[0].value, a.elts[1]) for a in arguments[2:]]
                binding.declare(name, kinds_of(arguments[1]), [kinds_of(kind) for _, kind in pairs],
                                [argument for argument, _ in pairs], library=table)
            except (ValueError, AttributeError, IndexError) as error:
                binding.problem("%s: cannot read its declaration (%s)" % (name, error))
        elif isinstance(node, ast.FunctionDef) and re.match(r"[A-Z]", node.name):
            functions[node.name] = node
    # Each export's typed function takes the declared names in order and hands them on in that order, to the
    # helper of the table it is declared in.
    for name in binding.functions:
        node = functions.get(name)
        if node is None:
            binding.problem("%s has no typed function" % name)
            continue
        params = [a.arg for a in node.args.args]
        if params != binding.names[name]:
            binding.problem("%s's function takes (%s), its declaration names (%s)"
                            % (name, ", ".join(params), ", ".join(binding.names[name])))
        call, function = PY_HELPERS.get(binding.libraries[name], PY_HELPERS["_declare"])
        helpers = {h for pair in PY_HELPERS.values() for h in pair}
        calls = [c for c in ast.walk(node) if isinstance(c, ast.Call) and getattr(c.func, "id", None) in helpers]
        if calls and calls[-1].func.id not in (call, function):
            binding.problem("%s's function calls %s, not %s" % (name, calls[-1].func.id, call))
        handed = [ast.unparse(a) for a in calls[-1].args] if calls else []
        if calls and calls[-1].func.id in ("_function", "_host_function"):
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
    for table in ("DECLARATIONS", "HOST_DECLARATIONS"):
        if "self._bind(%s, " % table not in source:
            binding.problem("the functions of %s are not bound through _bind" % table)
    if "_prototype(result, *(kind for _, kind in arguments))((name, handle))" not in source:
        binding.problem("the exports are not bound through the prototype factory")
    return binding


# ---- C# -----------------------------------------------------------------------------------------------------------

CS_INTS = {"byte": ("int", 1), "ushort": ("int", 2), "uint": ("int", 4), "sbyte": ("sint", 1),
           "short": ("sint", 2), "int": ("sint", 4)}


def braced(text, start):
    """The text between the brace at or after start and its partner."""
    open_at = text.index("{", start)
    depth = 0
    for at in range(open_at, len(text)):
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        if depth == 0:
            return text[open_at + 1:at]
    return text[open_at + 1:]


def top_level(body):
    """A block's text without its nested blocks (method bodies)."""
    out, depth = [], 0
    for char in body:
        if char == "{":
            depth += 1
        elif char == "}":
            depth -= 1
            out.append(";")
        elif depth == 0:
            out.append(char)
    return "".join(out)


def declarations(pattern, text):
    """Each match of pattern, which ends at a parameter list's "(", with the list (up to its partner, attributes
    with parentheses of their own included) as the last group, when a ";" follows it."""
    found = []
    for match in re.finditer(pattern, text):
        depth, at = 1, match.end()
        while at < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        if re.match(r"\s*;", text[at:]):
            found.append(match.groups() + (text[match.end():at - 1],))
    return found


def read_csharp(path):
    binding = Binding("dotnet")
    text = strip_c_comments(open(path, encoding="utf-8").read())
    strings = dict(re.findall(r"\bconst\s+string\s+(\w+)\s*=\s*\"([^\"]*)\"\s*;", text))
    for name, value in re.findall(r"\bconst\s+\w+\s+((?:ZEL|PHASE|ZH)_\w+)\s*=\s*([^;]+);", text):
        binding.constants[name] = read_integer(binding, name, value)
    delegates = {}
    for attributes, result, name, params in declarations(
            r"((?:\[[^\]]*\]\s*)*)(?:public|internal)\s+delegate\s+(\w+)\s+(\w+)\s*\(", text):
        delegates[name] = (attributes, result, params)

    def size_const(value):
        value = value.strip().split(".")[-1]
        return int(value) if value.isdigit() else binding.constants.get(value) or 0

    for match in re.finditer(r"\bstruct\s+(\w+)", text):
        name = match.group(1)
        body = top_level(braced(text, match.end()))
        fields = []
        for attribute, ftype, fname in re.findall(
                r"(\[MarshalAs\([^\]]*\)\]\s*)?public\s+(?:(?:volatile|readonly)\s+)*(\w+(?:\s*\[\])?)\s+(\w+)\s*;",
                body):
            ftype = ftype.replace(" ", "")
            count, size = 1, None
            array = re.search(r"UnmanagedType\.(ByValArray|ByValTStr)\s*,\s*SizeConst\s*=\s*([\w.]+)", attribute)
            if ftype.endswith("[]") and array and array.group(1) == "ByValArray" and ftype[:-2] in CS_INTS:
                count, size = size_const(array.group(2)), CS_INTS[ftype[:-2]][1]
            elif ftype == "string" and array and array.group(1) == "ByValTStr":
                count, size = size_const(array.group(2)), 1  # the struct's CharSet: Ansi
            elif ftype in CS_INTS:
                size = CS_INTS[ftype][1]
            elif ftype in ("IntPtr", "UIntPtr") or ftype in delegates or (ftype == "string" and not array):
                size = POINTER
            if size is None:
                binding.problem("record %s: field %s: cannot read its type %s" % (name, fname, ftype))
                size = 0
            fields.append((fname, size, count))
        if not re.search(r"\[StructLayout\(LayoutKind\.Sequential[^\]]*\]\s*public\s+struct\s+" + name, text):
            binding.problem("struct %s has no sequential layout" % name)
        binding.records[name] = fields

    def kinds_of(words, result=False):
        words = [w for w in words if w not in ("In", "Out")]
        reference = words[0] in ("ref", "out", "in")
        if reference:
            words = words[1:]
        base = " ".join(words)
        if base in CS_INTS:
            kind = [CS_INTS[base]]
        elif base in binding.records:
            kind = [("record", base)]
        elif base == "void" and result:
            return [("void",)]
        elif base == "string" and result:
            # The marshaller would free a returned char* it does not own.
            raise ValueError("string as a result (take IntPtr)")
        elif base == "string" and not reference:
            return [("text",)]
        elif base == "StringBuilder" and not reference:
            return [("text-out",)]
        elif base == "byte []" and not reference:
            return [("ptr", ("int", 1)), ("text-out",)]
        elif base == "IntPtr" and not reference:
            return [("ptr", None)]
        elif base in delegates and not reference:
            return [("fn", base)]
        else:
            raise ValueError(base)
        return [("ptr", k) for k in kind] if reference else kind

    def parameters(params):
        arguments, names, passing = [], [], []
        params = re.sub(r"\[[^\]]+\]\s*(?=\w)", " ", params)  # attributes: [In, Out], [MarshalAs(...)]
        for param in (p for p in params.split(",") if p.strip()):
            all_words = [w.replace(" ", "") for w in re.findall(r"\w+(?:\s*\[\])?", param)]
            words = all_words[:-1]
            arguments.append(kinds_of([w.replace("[]", " []") for w in words]))
            names.append(all_words[-1].lstrip("@"))
            passing.append(words[0] if words[0] in ("ref", "out", "in") else "value")
        return arguments, names, passing

    required = ["CallingConvention = CallingConvention.StdCall", "CharSet = CharSet.Ansi",
                "BestFitMapping = false", "ThrowOnUnmappableChar = true", "ExactSpelling = true"]
    for attributes, result, name, params in declarations(
            r"\[DllImport\(([^\]]*)\)\]\s*(?:public|internal)\s+static\s+extern\s+(\w+)\s+(\w+)\s*\(", text):
        flat = " ".join(attributes.split())
        for attribute in required:
            if attribute not in flat:
                binding.problem("%s lacks %s" % (name, attribute))
        entry = re.search(r'EntryPoint\s*=\s*"(\w+)"', flat)
        if entry and entry.group(1) != name:
            binding.problem("%s has the entry point %s" % (name, entry.group(1)))
        library = flat.split(",")[0].strip()
        library = library.strip('"') if library.startswith('"') else strings.get(library.split(".")[-1], library)
        try:
            arguments, names, passing = parameters(params)
            binding.declare(name, kinds_of([result], True), arguments, names, passing, library)
        except ValueError as error:
            binding.problem("%s: unknown type %s" % (name, error))
    if "extern" in text and len(re.findall(r"\bstatic\s+extern\b", text)) != len(binding.functions):
        binding.problem("a static extern declaration without a DllImport attribute the check can read")
    for name, (attributes, result, params) in delegates.items():
        try:
            arguments, names, _ = parameters(params)
            binding.callbacks[name] = (kinds_of([result], True), arguments, names,
                                       re.search(r"\[UnmanagedFunctionPointer\(\s*CallingConvention\.StdCall\s*\)\]",
                                                 attributes) is not None)
        except ValueError as error:
            binding.problem("callback type %s: unknown type %s" % (name, error))
    return binding


# ---- Pascal ---------------------------------------------------------------------------------------------------

# Not LongWord or LongInt: Delphi makes them 64-bit on 64-bit Linux and iOS. Integer is 32-bit in Delphi and in
# Free Pascal's Delphi mode, which the unit sets.
PAS_INTS = {"byte": ("int", 1), "word": ("int", 2), "cardinal": ("int", 4), "uint32": ("int", 4),
            "uint16": ("int", 2), "uint8": ("int", 1), "ansichar": ("int", 1), "integer": ("sint", 4),
            "int32": ("sint", 4), "smallint": ("sint", 2), "int16": ("sint", 2), "shortint": ("sint", 1),
            "int8": ("sint", 1)}
PAS_POINTERS = {"pbyte": ("int", 1), "pword": ("int", 2), "pcardinal": ("int", 4), "ppansichar": ("text",)}
PAS_DIRECTIVES = r"(?:stdcall|cdecl|pascal|register|safecall|external|overload|inline)"


def read_pascal(path):
    binding = Binding("pascal")
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"\{[^}]*\}|\(\*.*?\*\)|//[^\n]*", " ", text, flags=re.S)
    if re.search(r"\bPChar\b", text, re.I):
        binding.problem("PChar is used: it is a wide string in newer compilers; use PAnsiChar")
    aliases = {}
    for name, target in re.findall(r"\b(\w+)\s*=\s*(\^?\w+)\s*;", text):
        aliases[name.lower()] = target.lower()
    for name, value in re.findall(r"\b((?:ZEL|PHASE|ZH)_\w+)\s*=\s*(\$?[0-9A-Fa-f]+)\s*;", text):
        binding.constants[name] = integer(value)
    # Procedural types: the layer's callbacks.
    procedures = {}
    for name, params, result, directives in re.findall(
            r"\b(\w+)\s*=\s*(?:procedure|function)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
            r"((?:\s*(?:stdcall|cdecl|pascal|register|safecall)\s*;)*)", text, re.I):
        procedures[name.lower()] = (name, params, result, directives)
    record_names = {}

    def canonical(name):
        return name[1:] if name[0] in "Tt" else name

    for name, body in re.findall(r"\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\s*;", text, re.S | re.I):
        record_names[name.lower()] = name
    for name, body in re.findall(r"\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\s*;", text, re.S | re.I):
        fields = []
        for names, ftype in re.findall(r"([\w\s,]+?)\s*:\s*([^;]+);", body):
            match = re.fullmatch(r"array\s*\[\s*(.+?)\s*\.\.\s*(.+?)\s*\]\s*of\s+(\w+)", ftype.strip(), re.I)
            base = resolve(aliases, (match.group(3) if match else ftype.strip()).lower())
            try:
                count = evaluate(match.group(2), binding.constants) - evaluate(match.group(1), binding.constants) \
                    + 1 if match else 1
            except (KeyError, ValueError):
                binding.problem("record %s: the bounds of %s cannot be read" % (name, names.strip()))
                count = 1
            if base in PAS_INTS:
                size = PAS_INTS[base][1]
            elif base.startswith("^") or base in ("pointer", "pansichar") or base in PAS_POINTERS \
                    or base in procedures:
                size = POINTER
            else:
                binding.problem("record %s: field %s: cannot read its type %s" % (name, names.strip(), base))
                size = 0
            for fname in names.split(","):
                fields.append((fname.strip(), size, count))
        binding.records[canonical(name)] = fields

    def record_of(base):
        if base in record_names:
            return ("record", canonical(record_names[base]))
        return None

    def kinds_of(base, reference=False):
        base = resolve(aliases, base.lower())
        if base.startswith("^"):
            inner = kinds_of(base[1:])
            return [("ptr", k) for k in inner]
        if base in PAS_INTS:
            kind = [PAS_INTS[base]]
        elif record_of(base):
            kind = [record_of(base)]
        elif base == "pansichar" and not reference:
            return [("text",), ("text-out",)]
        elif base in PAS_POINTERS and not reference:
            return [("ptr", PAS_POINTERS[base])]
        elif base == "pointer" and not reference:
            return [("ptr", None)]
        elif base in procedures and not reference:
            return [("fn", canonical(procedures[base][0]))]
        else:
            raise ValueError(base)
        return [("ptr", k) for k in kind] if reference else kind

    def parameters(params):
        arguments, names, passing = [], [], []
        for group in (g for g in (params or "").split(";") if g.strip()):
            mode, group_names, ptype = re.fullmatch(
                r"\s*(var\s+|out\s+|const\s+|constref\s+)?([\w\s,]+?)\s*:\s*(\w+)\s*", group, re.I).groups()
            mode = mode.strip().lower() if mode else "value"
            reference = mode in ("var", "out", "constref")
            for each in group_names.split(","):
                arguments.append(kinds_of(ptype, reference))
                names.append(each.strip())
                passing.append(mode)
        return arguments, names, passing

    # The exports, declared in the interface: procedural variables, each bound by Bind(Name, 'entry point',
    # LIBRARY constant) to the library the unit loads; or external routines, bound by the linker. What the
    # implementation declares for itself (the platform's loader) is no export.
    interface = re.split(r"\bimplementation\b", text, maxsplit=1, flags=re.I)[0]
    binds = {}
    for name, entry, library in re.findall(r"\bBind\(\s*(\w+)\s*,\s*'(\w+)'\s*,\s*(\w+)\s*\)", text):
        if name in binds:
            binding.problem("%s is bound twice" % name)
        binds[name] = (entry, library)
    declared = []
    for name, what, params, result, directives in re.findall(
            r"\b(\w+)\s*:\s*(function|procedure)\b\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
            r"((?:\s*(?:stdcall|cdecl|pascal|register|safecall)\s*;)*)", interface, re.I):
        if name not in binds:
            binding.problem("%s is declared but bound by no Bind" % name)
            continue
        entry, library = binds[name]
        declared.append((what, name, params, result, "%s; external %s name '%s';" % (directives, library, entry)))
    for name in sorted(set(binds) - {d[1] for d in declared}):
        binding.problem("Bind names %s, which is no procedural variable of the unit" % name)
    routines = declared + re.findall(
        r"\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
        r"((?:\s*%s\b[^;()]*;)*)" % PAS_DIRECTIVES, interface, re.I)
    for what, name, params, result, directives in routines:
        flat = " ".join(directives.lower().split())
        if "external" not in flat:
            continue  # a routine of the unit's own
        if not re.search(r"\bstdcall\b", flat):
            binding.problem("%s is not stdcall" % name)
        entry = re.search(r"\bname\s+'(\w+)'", directives, re.I)
        if entry and entry.group(1) != name:
            binding.problem("%s has the entry point %s" % (name, entry.group(1)))
        library = re.search(r"\bexternal\s+('[^']*'|\w+)", directives, re.I)
        try:
            arguments, names, passing = parameters(params)
            if what.lower() == "procedure":
                returned = [("void",)]
            elif not result:
                raise ValueError("a function without its result type")
            else:
                returned = kinds_of(result)
            binding.declare(name, returned, arguments, names, passing, library.group(1) if library else "")
        except (ValueError, AttributeError) as error:
            binding.problem("%s: cannot read its parameters (%s)" % (name, error))
    for key, (name, params, result, directives) in procedures.items():
        try:
            arguments, names, _ = parameters(params)
            returned = kinds_of(result) if result else [("void",)]
            binding.callbacks[canonical(name)] = (returned, arguments, names,
                                                  re.search(r"\bstdcall\b", directives, re.I) is not None)
        except (ValueError, AttributeError) as error:
            binding.problem("callback type %s: cannot read its parameters (%s)" % (name, error))
    return binding


def resolve(aliases, name):
    seen = set()
    while name in aliases and name not in seen:
        seen.add(name)
        name = aliases[name]
    return name


# ---- VBA and VB6 ----------------------------------------------------------------------------------------------

VB_INTS = {"byte": 1, "integer": 2, "long": 4}


def read_vba(path):
    """Reads both branches of zel2.bas: VBA7 (PtrSafe, LongPtr; 32-bit and 64-bit Office) and the older hosts
    (VB6, Office before 2010; 32-bit only). A record declared inside a branch belongs to that branch alone."""
    lines = open(path, encoding="utf-8").read().replace(" _\r\n", " ").replace(" _\n", " ").splitlines()
    branches = {"VBA7": Binding("vba (VBA7)", "vba", POINTER_SIZES, False),
                "VB6": Binding("vba (VB6)", "vba", (4,), False)}
    for binding in branches.values():
        binding.wraps_constants = True
        binding.signless = True
    branch = None
    shared_records, record, fields, record_branch = {}, None, [], None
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
        match = re.fullmatch(r"(?:(?:Public|Private)\s+)?Type\s+(\w+)", code, re.I)
        if match:
            record, fields, record_branch = match.group(1), [], branch
            continue
        if record:
            if re.fullmatch(r"End\s+Type", code, re.I):
                if record_branch is None:
                    shared_records[record] = fields
                else:
                    branches[record_branch].records[record] = fields
                record = None
            elif code:
                fields.append(vb_field(record, code, constants, record_branch, problems))
            continue
        match = re.fullmatch(r"(?:Public\s+)?Const\s+((?:ZEL|PHASE|ZH)_\w+)\s+As\s+(\w+)\s*=\s*(\S+)", code, re.I)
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
            ptrsafe, what, name, lib, alias, params, result = match.groups()
            if branch is None:
                for each in branches.values():
                    each.problem("%s is declared outside the #If VBA7 branches" % name)
                continue
            binding = branches[branch]
            if alias and alias != name:
                binding.problem("%s has the alias %s" % (name, alias))
            if re.search(r"\bCDecl\b", code, re.I):
                binding.problem("%s is CDecl: Declare must stay stdcall" % name)
            if branch == "VBA7" and not ptrsafe:
                binding.problem("%s lacks PtrSafe" % name)
            if branch == "VB6" and ptrsafe:
                binding.problem("%s is PtrSafe in the branch for older hosts" % name)
            try:
                records = dict(shared_records, **binding.records)
                arguments = [vb_kinds(p, records, branch) for p in split_params(params)]
                names = [re.fullmatch(r"(?:(?:ByVal|ByRef)\s+)?(\w+).*", p, re.I).group(1)
                         for p in split_params(params)]
                returned = [("void",)] if what.lower() == "sub" else vb_result(result or "", branch)
                binding.declare(name, returned, arguments, names, library=lib.lower())
            except ValueError as error:
                binding.problem("%s: unknown type %s" % (name, error))
    for binding in branches.values():
        binding.constants = dict(constants)
        binding.records = dict(shared_records, **binding.records)
        binding.problems += ["%s: %s" % (binding.language, text) for text in problems]
    return list(branches.values())


def vb_field(record, code, constants, branch, problems):
    """One field of a Type: a Byte, Integer, Long or LongPtr, an array of them with constant bounds, or a
    fixed-length String * N (handed to a DLL as N ANSI bytes)."""
    field = re.fullmatch(r"(\w+)(?:\((.+?)\s+To\s+(.+?)\))?\s+As\s+(\w+)(?:\s*\*\s*(\w+))?", code, re.I)
    if not field:
        problems.append("record %s: cannot read the field %s" % (record, code))
        return (code, 0, 1)
    name, first, last, vtype, length = field.groups()
    try:
        count = evaluate(last, constants) - evaluate(first, constants) + 1 if first else 1
        if vtype.lower() == "string" and length:
            return (name, 1, count * evaluate(length, constants))
    except (KeyError, ValueError):
        problems.append("record %s: the size of %s cannot be read" % (record, name))
        return (name, 0, 1)
    if vtype.lower() in VB_INTS:
        return (name, VB_INTS[vtype.lower()], count)
    if vtype.lower() == "longptr" and branch == "VBA7":
        return (name, POINTER, count)
    problems.append("record %s: field %s: type %s cannot be read%s" % (
        record, name, vtype, " (outside the VBA7 branch: declare the record in both branches)"
        if vtype.lower() == "longptr" else ""))
    return (name, 0, count)


# A VB literal's value: &H and &O literals without the & suffix are 16-bit Integers when they fit 16 bits, so
# that &HFFFE is -2, and 32-bit Longs otherwise; with the suffix they are Longs. Decimal literals keep their value.
VB_RANGES = {"byte": (0, 0xFF), "integer": (-0x8000, 0x7FFF), "long": (-0x80000000, 0x7FFFFFFF)}


def vb_integer(text):
    match = re.fullmatch(r"&([HO])([0-9A-Fa-f]+)(&?)", text.strip(), re.I)
    if not match:
        return int(text.strip().rstrip("&"))
    value = int(match.group(2), 16 if match.group(1).upper() == "H" else 8)
    bits = 32 if match.group(3) or value > 0xFFFF else 16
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


def contract(root):
    """The two libraries' parts: zel2.h with src/*/exports*.txt, zel2host.h with the layer's export list."""
    library = Header(os.path.join(root, "include", "zel2.h"))
    parts = [Part(library, read_exports(root), "zel2")]
    host_path = os.path.join(root, "include", "zel2host.h")
    if os.path.exists(host_path):
        host = Header(host_path, "ZEL2HOST_API", ("ZH",), library)
        parts.append(Part(host, read_host_exports(root, host), "zel2host"))
    return parts


def check(root, only=None):
    parts = contract(root)
    problems = []
    for part in parts:
        for name in part.exports:
            if name not in part.header.functions:
                problems.append("header: %s is exported but not declared in %s" % (name, part.header.file))
    for language, (relative, reader) in READERS.items():
        if only and language not in only:
            continue
        path = os.path.join(root, relative)
        if not os.path.exists(path):
            problems.append("%s: %s is missing" % (language, relative))
            continue
        bindings = reader(path)
        for binding in bindings if isinstance(bindings, list) else [bindings]:
            compare(binding, parts)
            problems += binding.problems
    return problems, sum(len(p.exports) for p in parts), sum(len(p.header.constants) for p in parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--only", nargs="*", choices=sorted(READERS))
    options = parser.parse_args()
    problems, exports, constants = check(options.root, options.only)
    headers = " and ".join("include/" + p.header.file for p in contract(options.root))
    for problem in problems:
        print(problem)
    if problems:
        print("bindings drift from %s: %d differences" % (headers, len(problems)))
        return 1
    print("bindings match %s: %d exports, %d constants" % (headers, exports, constants))
    return 0


if __name__ == "__main__":
    sys.exit(main())
