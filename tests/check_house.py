#!/usr/bin/env python3
"""Each shared piece of the tree lives in one file, and nowhere else:

  - the transport's prototypes and its table of ordinals: src/travex/travex_contract.h;
  - little-endian readers: src/core/bytes.hpp (the library's, included
    only inside src/), sim/bytes.hpp (everyone else's);
  - the library's status texts: src/core/status_text.cpp.

Reports every copy found in the sources (C, C++ and CMake files) with its file
and line, and fails when there is one. Test folders spell out ordinals,
little-endian values and status texts as their expected results: there only
the prototypes count.

Usage: check_house.py SOURCE_DIR
       check_house.py --self-test   (the patterns against planted copies)
"""
import pathlib
import re
import sys

ROOTS = ("src", "sim", "trace", "cli", "host", "fake-travex", "bench", "fuzz", "cmake")
C_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inc"}

CONTRACT = "src/travex/travex_contract.h"
READER_HOMES = {"src/core/bytes.hpp", "sim/bytes.hpp"}
STATUS_HOME = "src/core/status_text.cpp"

OPERATION = r"travex_(?:send|receive)(?:_timeout|_long)?"
ORDINAL = r"(?:6|7|15|16|17)"
NUMBER_EDGE_BEFORE = r"(?<![\w.])"
NUMBER_EDGE_AFTER = r"(?![\w.])"

# A declaration of an operation: a return type (and maybe a convention) before
# the name, a parameter list, a semicolon. A call has no type before it, or
# "return", or an "=".
PROTOTYPE = re.compile(
    r"^[ \t]*(?:extern[ \t]+\"C\"[ \t]+)?(?!return\b)(?:[A-Za-z_]\w*[ \t*]+)+"
    + OPERATION
    + r"[ \t]*\([^();{}]*\)[ \t]*;",
    re.M,
)

# The five ordinals on one line, in order: a table or a check of them.
FIVE_ORDINALS = re.compile(
    ".*?".join(NUMBER_EDGE_BEFORE + n + NUMBER_EDGE_AFTER for n in ("6", "7", "15", "16", "17"))
)
# One ordinal tied to an operation: "send = 6" (an enumerator), "@6" or
# ", 6)" on a line about travex, an ordinal resource of 6.
ORDINAL_TIES = [
    re.compile(r"(?i)\b\w*(?:send|receive)(?:_?timeout|_?long)?[ \t]*=[ \t]*" + ORDINAL + r"\b(?![.\w])"),
    re.compile(r"MAKEINTRESOURCE\w*[ \t]*\([ \t]*" + ORDINAL + r"[ \t]*\)"),
]
TRAVEX_LINE_TIES = [
    re.compile(r"@[ \t]*" + ORDINAL + r"\b"),
    re.compile(r",[ \t]*" + ORDINAL + r"[ \t]*[)}]"),
]

# A little-endian read of two neighbouring bytes: x[a] | x[b] << 8, also with
# calls, casts and brackets (u8(at) | (u8(at + 1) << 8), f(e)[2] | f(e)[3] << 8),
# either order.
_ELEMENT = r"(\w+)(?:[ \t]*[\[(][^\])\n]*[\])])+"
_SAME = r"(?:(?:static_cast<\w+>|\w+)[ \t]*\([ \t]*)?\1(?:[ \t]*[\[(][^\])\n]*[\])])+[ \t]*\)?"
LITTLE_ENDIAN = [
    re.compile(_ELEMENT + r"[ \t]*\)?[ \t]*\|[ \t]*\(?[ \t]*" + _SAME + r"[ \t]*<<[ \t]*8\b"),
    re.compile(_ELEMENT + r"[ \t]*\)?[ \t]*<<[ \t]*8[ \t]*\)?[ \t]*\|[ \t]*(?:(?:static_cast<\w+>|\w+)[ \t]*\([ \t]*)?\1\b"),
]
# A reader of its own: a function so named defined or declared (a return type
# before the name; calls of the library's own readers do not count).
READER_NAMES = re.compile(
    r"\b(?:u?int(?:8|16|32|64)_t|unsigned|int|long|auto|(?:std::)?size_t)[ \t&*]+"
    r"(?:get16|get32|le16|le32|word)[ \t]*\("
)

# The library's reader taken in outside src/: the others read through the
# simulator's (its folder on their include path, included as "bytes.hpp").
LIBRARY_READER_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*["<][^">\n]*\bcore/bytes\.hpp[">]', re.M)

STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def blank_comments(text, cmake):
    """The text with its comments blanked (newlines kept, so lines still count)."""
    out = []
    i, n = 0, len(text)
    quote = None
    while i < n:
        c = text[i]
        if quote:
            out.append(c)
            if c == "\\" and i + 1 < n:
                out.append(text[i + 1])
                i += 2
                continue
            if c == quote or c == "\n":
                quote = None
            i += 1
            continue
        if c == '"' or (c == "'" and not cmake):
            quote = c
            out.append(c)
            i += 1
            continue
        if cmake and c == "#":
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
            continue
        if not cmake and text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
            continue
        if not cmake and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        out.append(c)
        i += 1
    return "".join(out)


def blank_strings(text):
    return STRING.sub(lambda m: '"' + " " * len(m.group(1)) + '"', text)


def status_texts(source):
    text = (source / STATUS_HOME).read_text(encoding="utf-8")
    return {m.group(1) for m in re.finditer(r'\{\s*\w+\s*,\s*"((?:[^"\\]|\\.)+)"\s*\}', text)}


def sources(source):
    for root in ROOTS:
        for path in sorted((source / root).rglob("*")):
            if not path.is_file():
                continue
            relative = path.relative_to(source).as_posix()
            if "/corpus/" in relative:
                continue
            if path.suffix in C_SUFFIXES:
                yield relative, path, False
            elif path.suffix == ".cmake" or path.name == "CMakeLists.txt":
                yield relative, path, True


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check(source):
    texts = status_texts(source)
    findings = []
    for relative, path, cmake in sources(source):
        raw = path.read_text(encoding="utf-8", errors="replace")
        code = blank_comments(raw, cmake)
        lines = code.split("\n")
        in_tests = "/tests/" in "/" + relative
        note = lambda number, what: findings.append(f"{relative}:{number}: {what}: {raw.split(chr(10))[number - 1].strip()}")

        if relative == CONTRACT:
            continue
        if not cmake:
            for m in PROTOTYPE.finditer(code):
                start = m.start() + len(m.group(0)) - len(m.group(0).lstrip())
                note(line_of(code, start), "a transport prototype outside " + CONTRACT)
        if in_tests:
            continue
        for number, line in enumerate(lines, 1):
            if FIVE_ORDINALS.search(line):
                note(number, "the transport's ordinals outside " + CONTRACT)
            elif any(p.search(line) for p in ORDINAL_TIES) or (
                "travex" in line.lower() and any(p.search(line) for p in TRAVEX_LINE_TIES)
            ):
                note(number, "a transport ordinal outside " + CONTRACT)

        if cmake:
            continue
        if not relative.startswith("src/"):
            for m in LIBRARY_READER_INCLUDE.finditer(code):
                note(line_of(code, m.start()), "an include of src/core/bytes.hpp outside src/")
        bare = blank_strings(code)
        if relative not in READER_HOMES:
            for number, line in enumerate(bare.split("\n"), 1):
                if any(p.search(line) for p in LITTLE_ENDIAN):
                    note(number, "a little-endian read outside " + " and ".join(sorted(READER_HOMES)))
                elif READER_NAMES.search(line):
                    note(number, "a little-endian reader outside " + " and ".join(sorted(READER_HOMES)))
        if relative != STATUS_HOME:
            for m in STRING.finditer(code):
                if m.group(1) in texts:
                    note(line_of(code, m.start()), "a library status text outside " + STATUS_HOME)
    return findings


# The patterns against planted copies and look-alikes: file, text, and the
# finding it must give (None: none).
SELF_CASES = [
    # Prototypes: declarations anywhere outside the contract, tests included.
    ("sim/a.cpp", "uint16_t __stdcall travex_send(uint32_t link, void* record);", "a transport prototype"),
    ("trace/a.cpp", 'extern "C" uint16_t CALL travex_receive_timeout(uint32_t, void*, uint32_t);', "a transport prototype"),
    ("cli/tests/a.c", "uint16_t travex_send_long(uint32_t link,\n                          void* record);", "a transport prototype"),
    ("src/travex/travex_contract.h", "TRAVEX_API uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record);", None),
    ("src/a.hpp", "    return travex_send(link, record);", None),
    ("src/b.hpp", "    const StatusCode status = travex_receive(link, raw);", None),
    ("fake-travex/a.cpp", "uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) { return 0; }", None),
    ("host/a.cpp", "// uint16_t travex_send(uint32_t link, void* record);", None),
    # Ordinals.
    ("cli/a.cpp", "constexpr unsigned kOrdinals[] = {6, 7, 15, 16, 17};", "the transport's ordinals"),
    ("cli/b.cpp", '    {"travex_send", 6},', "a transport ordinal"),
    ("cmake/a.cmake", 'set(lines "    travex_send@8 @6 NONAME")', "a transport ordinal"),
    ("fake-travex/b.h", "enum { FAKE_SEND_LONG = 17 };", "a transport ordinal"),
    ("sim/b.hpp", "enum class Operation { send = 6, receive = 7 };", "a transport ordinal"),
    ("trace/b.cpp", "    f = GetProcAddress(module, MAKEINTRESOURCEA(15));", "a transport ordinal"),
    ("sim/c.cpp", "    int sends = 7; unsigned limit = 0x15 + 6;", None),
    ("sim/tests/a_test.cpp", '    EXPECT_EQ(line, "op=6 op=7 op=15 op=16 op=17");', None),
    # Little-endian readers.
    ("cli/c.cpp", "    const uint16_t v = b[i] | b[i + 1] << 8;", "a little-endian read"),
    ("host/b.cpp", "    return (bytes[1] << 8) | bytes[0];", "a little-endian read"),
    ("fuzz/a.hpp", "    return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8));", "a little-endian read"),
    ("fuzz/c.cpp", "    ok = (sent(*s)[2] | (sent(*s)[3] << 8)) == asked;", "a little-endian read"),
    ("bench/a.c", "    return static_cast<uint16_t>(p[0]) | static_cast<uint16_t>(p[1]) << 8;", "a little-endian read"),
    ("cli/d.cpp", "static uint16_t get16(const uint8_t* p);", "a little-endian reader"),
    ("trace/c.cpp", "uint32_t le32(const uint8_t* p) { return 0; }", "a little-endian reader"),
    ("src/c.cpp", "    return reply.message().get16(kCountAt) + word(bytes);", None),
    ("src/d.cpp", "    flags = a[0] | b[1] << 8; at = at << 8 | dos[60 + i];", None),
    ("src/core/bytes.hpp", "    return static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8));", None),
    ("sim/bytes.hpp", "    return static_cast<uint16_t>(u8(offset) | (u8(offset + 1) << 8));", None),
    ("host/tests/a_test.cpp", "    EXPECT_EQ(m[4] | m[5] << 8, 3);", None),
    ("fuzz/b.hpp", '#include "../src/core/bytes.hpp"', "an include of src/core/bytes.hpp"),
    ("trace/d.cpp", "#  include <core/bytes.hpp>", "an include of src/core/bytes.hpp"),
    ("bench/b.hpp", '#include "bytes.hpp"', None),
    ("src/e.cpp", '#include "core/bytes.hpp"', None),
    # Status texts.
    ("cli/e.cpp", 'constexpr char kOkText[] = "success";', "a library status text"),
    ("host/c.cpp", 'say("negative reply");', "a library status text"),
    ("cli/f.cpp", 'say("the transfer was a success");', None),
    ("cli/tests/b.cpp", 'EXPECT_STREQ(text, "success");', None),
]


def self_test():
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / STATUS_HOME).parent.mkdir(parents=True)
        (root / STATUS_HOME).write_text(
            '{ZEL_OK, "success"},\n{ZEL_ERR_NEGATIVE, "negative reply"},\nreturn "success";\n'
        )
        for relative, text, _ in SELF_CASES:
            path = root / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text + "\n")
        findings = check(root)
    failures = []
    for relative, text, wanted in SELF_CASES:
        got = [f for f in findings if f.startswith(relative + ":")]
        if wanted is None and got:
            failures.append(f"{relative}: unrelated code reported: {got}")
        elif wanted is not None and not any(f": {wanted} outside " in f for f in got):
            failures.append(f"{relative}: '{text}' not reported as {wanted} (got {got})")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("every planted copy reported, no look-alike")
    return 0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--self-test":
        return self_test()
    findings = check(pathlib.Path(sys.argv[1]))
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} copies of a shared piece outside its one file")
        return 1
    print("every shared piece in its one file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
