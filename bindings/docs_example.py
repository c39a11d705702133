"""Writes the one example of docs/bindings.md in a language to a file.

    python3 bindings/docs_example.py DOCS LANGUAGE OUTPUT

DOCS is docs/bindings.md; LANGUAGE the fence's language (python, csharp, pascal). Exits 1 unless there is
exactly one such example.
"""

import re
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    docs, language, output = sys.argv[1:]
    text = open(docs, encoding="utf-8").read()
    blocks = re.findall(r"^```" + re.escape(language) + r"\n(.*?)^```$", text, re.S | re.M)
    if len(blocks) != 1:
        sys.exit("%s: %d examples in %s, not one" % (docs, len(blocks), language))
    with open(output, "w", encoding="utf-8") as example:
        example.write(blocks[0])


if __name__ == "__main__":
    main()
