#!/usr/bin/env python3
"""Cuts the NSIS examples out of Markdown files, as shipped, into folders.

Every ```nsis block must follow, on the line before its fence, a comment that
says what it is:

  <!-- not run: WHY -->          a synopsis or a fragment that runs nowhere
  <!-- example: script           a whole script
  <!-- example: section          lines that run inside a Section
    head: LINE                   a line before the block (section: before the
                                 Section), e.g. !include LogicLib.nsh
    setup: LINE                  section only: a line of the Section before
                                 the block, e.g. File payload.txt
    sh: COMMAND                  run in the example's folder before makensis,
                                 with this tree's oxtarn on PATH
    writes: NAME = FILE          after the run $INSTDIR\\NAME equals FILE of
                                 the example's folder
    exit: N                      the installer's exit code (default 0)
    warnings: WHY                built without -WX (the default is -WX)
  -->

Each example goes to OUT/NN/ as example.nsi, prepare.sh (its sh: lines),
writes.txt (NAME<TAB>FILE) and meta (source, exit, wx). The script gets two
callbacks around the block: .onInit pushes a mark and .onInstSuccess pops it
and sets the exit code 3 unless the mark is what it pops, so a call whose
result nobody pops (or a Pop too many) fails the run. Prints the folders.
Exits 1, naming the place, for a block without a comment or a comment that
does not parse.
"""
import os
import re
import sys

MARK = "oxtarn-guide-stack-mark"
STACK_CHECK = f"""
Function .onInit
  Push {MARK}
FunctionEnd
Function .onInstSuccess
  StrCpy $R9 ""
  Pop $R9
  StrCmp $R9 {MARK} +2
    SetErrorLevel 3
FunctionEnd
"""


def fail(where, what):
    print(f"guide_examples: {where}: {what}", file=sys.stderr)
    sys.exit(1)


def blocks(path):
    """(line number, comment lines, block lines) for each ```nsis block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```nsis":
            i += 1
            continue
        start = i + 1
        end = start
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        # The comment: the lines before the fence, back to its "<!--".
        comment = []
        j = i - 1
        if j >= 0 and lines[j].rstrip().endswith("-->"):
            while j >= 0:
                comment.insert(0, lines[j])
                if lines[j].lstrip().startswith("<!--"):
                    break
                j -= 1
            else:
                comment = []
        yield start, comment, lines[start:end]
        i = end + 1


def parse(where, comment):
    text = "\n".join(comment).strip()
    if not text.startswith("<!--") or not text.endswith("-->"):
        fail(where, "an nsis block without a comment on the line before it (<!-- example: ... --> or <!-- not run: ... -->)")
    body = text[4:-3].strip().split("\n")
    first = body[0].strip()
    if first.startswith("not run:") or first.startswith("tests/release/embed.sh"):
        return None
    m = re.fullmatch(r"example: (script|section)", first)
    if not m:
        fail(where, f'the comment starts with "{first}", not "example: script", "example: section" or "not run: WHY"')
    marks = {"kind": m.group(1), "head": [], "setup": [], "sh": [], "writes": [], "exit": "0", "wx": True}
    for line in body[1:]:
        line = line.strip()
        if not line:
            continue
        key, sep, value = line.partition(": ")
        if not sep:
            fail(where, f'"{line}" is not KEY: VALUE')
        if key in ("head", "setup", "sh"):
            marks[key].append(value)
        elif key == "writes":
            name, eq, file = value.partition(" = ")
            if not eq:
                fail(where, f'"writes: {value}" is not NAME = FILE')
            marks["writes"].append((name.strip(), file.strip()))
        elif key == "exit":
            marks["exit"] = value
        elif key == "warnings":
            marks["wx"] = False
        else:
            fail(where, f'unknown key "{key}"')
    if marks["kind"] == "script" and marks["setup"]:
        fail(where, "setup: lines belong to a section example")
    if marks["exit"] == "0" and not marks["writes"]:
        fail(where, "an example that succeeds says what it writes (writes: NAME = FILE)")
    return marks


def script(marks, block):
    out = list(marks["head"])
    if marks["kind"] == "section":
        out.append("Section")
        out += ["  " + line for line in marks["setup"]]
        out += block
        out.append("SectionEnd")
    else:
        out += block
    return "\n".join(out) + "\n" + STACK_CHECK


def main():
    out_dir = sys.argv[1]
    n = 0
    for path in sys.argv[2:]:
        for line, comment, block in blocks(path):
            where = f"{os.path.basename(path)}:{line}"
            marks = parse(where, comment)
            if marks is None:
                continue
            n += 1
            folder = os.path.join(out_dir, f"{n:02d}")
            os.makedirs(folder)
            with open(os.path.join(folder, "example.nsi"), "w", encoding="utf-8") as f:
                f.write(script(marks, block))
            with open(os.path.join(folder, "prepare.sh"), "w") as f:
                f.write("".join(c + "\n" for c in marks["sh"]))
            with open(os.path.join(folder, "writes.txt"), "w") as f:
                f.write("".join(f"{name}\t{file}\n" for name, file in marks["writes"]))
            with open(os.path.join(folder, "meta"), "w") as f:
                f.write(f"{where}\n{marks['exit']}\n{1 if marks['wx'] else 0}\n")
            print(folder)
    if n == 0:
        fail(" ".join(sys.argv[2:]), "no example")


main()
