#!/usr/bin/env python3
"""Fails when a co_await's operand builds a temporary.

g++ 12 destroys temporaries made inside a co_await expression twice: an
aggregate built in braces, a lambda's closure (also one held by a
std::function or an aggregate), and the like. The program then frees the
same memory twice or reads it after it went. The cure is to name the awaited
value first:

    auto going = open(Links{.store = store, .relink = [store] { ... }});
    co_await std::move(going);

The check is by syntax, so it asks more than the compiler needs: within the
operand there is no brace and no lambda, and every argument of a call is a
name (a, a.b, a->b[i], *a, this), std::move of a name, or a literal. An
argument made by a call, an operator or a cast is a temporary of the
co_await too.

usage: check_co_await_temporaries.py SRC_DIR...
Prints file:line: reason for each, exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

TOKEN = re.compile(
    r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<name>[A-Za-z_]\w*)
  | (?P<op>::|->|\.\.\.|<<=|>>=|&&|\|\||[-+*/%^&|<>!=]=|\+\+|--|<<|>>|\S)
    """,
    re.VERBOSE | re.DOTALL,
)

OPEN = {"(": ")", "[": "]", "{": "}"}
LITERAL_NAMES = {"true", "false", "nullptr", "this"}


def tokens(text):
    """(kind, text, line) for every token but spaces and comments."""
    out, line, pos = [], 1, 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        if kind not in ("space", "comment"):
            out.append((kind, m.group(), line))
        line += m.group().count("\n")
        pos = m.end()
    return out


def closing(toks, i):
    """The index of the bracket closing toks[i]."""
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j][1]
        if toks[j][0] == "op" and t in OPEN:
            depth += 1
        elif toks[j][0] == "op" and t in OPEN.values():
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def is_literal(arg):
    if len(arg) == 2 and arg[0][1] == "-" and arg[1][0] == "number":
        return True
    if all(k in ("string", "raw") for k, _, _ in arg):
        return True  # adjacent literals join
    return len(arg) == 1 and (arg[0][0] in ("number", "char") or arg[0][1] in LITERAL_NAMES)


def is_name(arg):
    """a, ns::a, a.b, a->b, a[i], *a, &a with plain subscripts."""
    i = 0
    while i < len(arg) and arg[i][1] in ("*", "&"):
        i += 1
    if i == len(arg) or arg[i][0] != "name":
        return False
    i += 1
    while i < len(arg):
        t = arg[i][1]
        if t in ("::", ".", "->") and i + 1 < len(arg) and arg[i + 1][0] == "name":
            i += 2
        elif t == "[":
            end = closing(arg, i)
            if not plain(arg[i + 1 : end]):
                return False
            i = end + 1
        else:
            return False
    return True


def is_moved_name(arg):
    texts = [t for _, t, _ in arg]
    return (
        texts[:4] == ["std", "::", "move", "("]
        and closing(arg, 3) == len(arg) - 1
        and is_name(arg[4:-1])
    )


def plain(arg):
    return is_literal(arg) or is_name(arg) or is_moved_name(arg)


def split_arguments(toks):
    args, start, depth = [], 0, 0
    for i, (kind, t, _) in enumerate(toks):
        if kind != "op":
            continue
        if t in OPEN:
            depth += 1
        elif t in OPEN.values():
            depth -= 1
        elif t == "," and depth == 0:
            args.append(toks[start:i])
            start = i + 1
    if toks[start:]:
        args.append(toks[start:])
    return args


def operand_end(toks, i):
    """The end (exclusive) of the postfix expression starting at toks[i]."""
    while i < len(toks) and toks[i][1] in ("*", "&", "!", "-", "+", "~"):
        i += 1
    if i < len(toks) and toks[i][1] in OPEN:
        i = closing(toks, i) + 1
    elif i < len(toks):
        i += 1
    while i < len(toks):
        kind, t, _ = toks[i]
        if t in ("::", ".", "->") and i + 1 < len(toks):
            i += 2
        elif t == "template" and kind == "name":
            i += 1
        elif t in OPEN:
            i = closing(toks, i) + 1
        elif t in ("++", "--"):
            i += 1
        else:
            break
    return i


def reason_in(operand):
    """Why this operand builds a temporary; None when it does not."""
    for j, (kind, t, _) in enumerate(operand):
        if kind != "op":
            continue
        if t == "{":
            return "a braced value"
        if t == "[" and (j == 0 or operand[j - 1][1] in ("(", ",", "=", "{")):
            return "a lambda"
    for j, (kind, t, _) in enumerate(operand):
        if kind == "op" and t == "(":
            end = closing(operand, j)
            for arg in split_arguments(operand[j + 1 : end]):
                if not plain(arg):
                    shown = " ".join(t for _, t, _ in arg)
                    return f"a temporary argument ({shown})"
    return None


def check(path):
    toks = tokens(path.read_text(encoding="utf-8", errors="replace"))
    found = []
    for i, (kind, t, line) in enumerate(toks):
        if kind == "name" and t == "co_await":
            operand = toks[i + 1 : operand_end(toks, i + 1)]
            why = reason_in(operand)
            if why:
                found.append((line, why))
    return found


def main():
    failures = 0
    for root in sys.argv[1:]:
        for path in sorted(Path(root).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".hpp", ".cc"):
                continue
            for line, why in check(path):
                print(f"{path}:{line}: co_await of {why}: name the awaited value first")
                failures += 1
    if failures:
        print(f"{failures} co_await(s) build a temporary")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
