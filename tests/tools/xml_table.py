#!/usr/bin/env python3
"""XML forms through `oxtarn extract --xml`, held to Python's own XML parser.

usage: xml_table.py OXTARN SCRATCH_DIR [SHARD COUNT]

For each row the expected bytes come from xml.dom.minidom: the first element
named TAG (qualified name, prefix included), its text and CDATA children
joined, white space dropped, decoded by base64. A row whose element has a
child element, or whose text then holds anything but Base64, is one strict
extraction must refuse; the row names the words the refusal must hold. The
same rows run again with their element pushed across the command's 256 KiB
chunk border at every offset of its markers and references, in UTF-16 LE and
BE (with a byte order mark, through a file and through a pipe), and as the
plain rule and `check` see them. With SHARD and COUNT, only every COUNT-th row
from SHARD on runs, so that the table can run in parallel (each shard in a
scratch folder of its own).
"""
import base64
import os
import re
import subprocess
import sys
import xml.dom.minidom

TOOL, SCRATCH = sys.argv[1], sys.argv[2]
SHARD, COUNT = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (0, 1)
CHUNK = 256 << 10
PAYLOAD = bytes(range(256)) * 2 + b"the end"

# Base64 of PAYLOAD in lines of 76, as an encoder writes it.
DIGITS = base64.b64encode(PAYLOAD).decode()
LINES = [DIGITS[i:i + 76] for i in range(0, len(DIGITS), 76)]


def crlf_refs(lines):
    return "&#13;&#10;".join(lines) + "&#xD;&#xA;"


# name, document, tag, refusal words (None: taken)
ROWS = [
    ("attributes", '<cfg><app encoding="base64" note=\'a > b\'\n  >\n%s\n</app ></cfg>' % "\n".join(LINES),
     "app", None),
    ("namespace prefix",
     '<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:X509Certificate>%s'
     '</ds:X509Certificate></ds:Signature>' % "".join(LINES), "ds:X509Certificate", None),
    ("cdata around", "<r><app><![CDATA[\n%s\n]]></app></r>" % "\r\n".join(LINES), "app", None),
    ("cdata in pieces", "<r><app>%s<![CDATA[%s]]>\n<![CDATA[%s]]></app></r>" %
     (LINES[0], LINES[1], "".join(LINES[2:])), "app", None),
    ("comment inside", "<r><app>\n%s\n<!-- written by a tool, v2 -->\n%s\n</app></r>" %
     (LINES[0], "\n".join(LINES[1:])), "app", None),
    ("cr lf references", "<r>&#13;&#10;<app>&#13;&#10;%s</app></r>" % crlf_refs(LINES), "app", None),
    ("tab and space references", "<app>&#9;%s&#x20;&#32;&#x0D;&#x9;&#0013;</app>" % "".join(LINES), "app",
     None),
    ("empty element", '<r><other>QUJD</other><app kind="none"/><app>QUJD</app></r>', "app", None),
    ("start tag in an earlier comment",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ELEMENT r ANY> ]>\n<!-- the <app> element holds it -->\n"
     "<?note <app>x</app> ?>\n<r><![CDATA[<app>QUJD</app>]]><apps/><app>%s</app></r>" % "".join(LINES),
     "app", None),
    ("refused: child element", "<r><app>%s<b>QUJD</b>%s</app></r>" % (LINES[0], LINES[1]), "app",
     'a child element ("<b")'),
    ("refused: entity", "<r><app>%s&amp;%s</app></r>" % (LINES[0], LINES[1]), "app",
     'an entity reference ("&amp;")'),
    # The internal subset read as a parser reads it: a comment, an
    # instruction or a literal may hold "]>", a quote or a start tag.
    ("subset: instruction holding ]>",
     "<!DOCTYPE r [<?pi ]> <app>QUJD</app> ?>]><r><app>%s</app></r>" % "".join(LINES), "app", None),
    ("subset: comment holding an apostrophe",
     "<!DOCTYPE r [<!-- don't ]> -->]>\n<r><app>%s</app></r>" % "\n".join(LINES), "app",
     None),
    ("subset: literals holding ]> and a start tag",
     "<!DOCTYPE r SYSTEM \"r]>.dtd\" [\n <!ELEMENT r ANY>\n <!ATTLIST app note CDATA \"]>'\">\n"
     " <!NOTATION n SYSTEM \"]> <app>QUJD</app>\">\n]>\n<r>&amp;&#60;<app>%s</app></r>" % "".join(LINES),
     "app", None),
]

# Entities are not expanded: where the document declares one, or refers to
# one before the element, a parser may find another element than the text
# holds. Strict refuses (the parser's own bytes are not checked), lenient
# takes the element as written, whose text is the payload in every row.
ENTITY_ROWS = [
    ("refused: declared entity",
     "<!DOCTYPE r [<!ENTITY e \"<app>QUJD</app>\">]><r>&e;<app>%s</app></r>" % "".join(LINES), "app",
     'an entity declaration ("<!ENTITY") at byte 13 (line 1, column 14), before the "<app>" element'),
    ("refused: entity from a parameter entity",
     "<!DOCTYPE r [\n<!ENTITY %% p \"<!ENTITY e '<app>QUJD</app>'>\"> %%p; <!-- ]> -->]>\n"
     "<r>&e;<app>%s</app></r>" % "".join(LINES), "app",
     'an entity declaration ("<!ENTITY") at byte 14 (line 2, column 1)'),
    ("refused: entity of an external subset before the element",
     "<!DOCTYPE r SYSTEM \"ents.dtd\">\n<r>&amp;&#60;\n  &e;<app>%s</app></r>" % "".join(LINES), "app",
     'an entity reference ("&e;") at byte 47 (line 3, column 3), before the "<app>" element'),
]


def expected(document, tag):
    """The bytes, or None when strict extraction must refuse."""
    dom = xml.dom.minidom.parseString(document.encode())
    element = dom.getElementsByTagName(tag)[0]
    text = ""
    for node in element.childNodes:
        if node.nodeType == node.ELEMENT_NODE:
            return None
        if node.nodeType in (node.TEXT_NODE, node.CDATA_SECTION_NODE):
            text += node.data
    text = re.sub(r"[ \t\r\n]", "", text)
    if not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", text):
        return None
    return base64.b64decode(text)


failures = []
runs = 0
rows_seen = 0


def mine():
    """Whether the next row of the table is this shard's."""
    global rows_seen
    rows_seen += 1
    return (rows_seen - 1) % COUNT == SHARD


def run(args, stdin=None):
    global runs
    runs += 1
    return subprocess.run([TOOL] + args, stdin=stdin, capture_output=True)


def check_row(name, tag, want, refusal, stdin_path=None):
    out = os.path.join(SCRATCH, "out.bin")
    if os.path.exists(out):
        os.remove(out)
    if stdin_path is None:
        result = run(["extract", "--xml", os.path.join(SCRATCH, "in.xml"), tag, out])
    else:
        with open(stdin_path, "rb") as pipe_source:
            feeder = subprocess.Popen(["cat"], stdin=pipe_source, stdout=subprocess.PIPE)
            result = run(["extract", "--xml", "-", tag, out], stdin=feeder.stdout)
            feeder.stdout.close()
            feeder.wait()
    err = result.stderr.decode(errors="replace")
    if want is None:
        if result.returncode != 1 or not err.startswith("oxtarn: damaged: ") or refusal not in err:
            failures.append("%s: expected a refusal naming %s, got %d %r" % (name, refusal, result.returncode, err))
        if os.path.exists(out):
            failures.append("%s: a refused block left an output" % name)
    else:
        got = open(out, "rb").read() if os.path.exists(out) else None
        if result.returncode != 0 or got != want:
            failures.append("%s: exit %d %r, %s bytes, expected %d" %
                            (name, result.returncode, err, None if got is None else len(got), len(want)))


def write(data):
    path = os.path.join(SCRATCH, "in.xml")
    with open(path, "wb") as f:
        f.write(data)
    return path


def utf16(text, order):
    bom = b"\xff\xfe" if order == "le" else b"\xfe\xff"
    return bom + text.encode("utf-16-" + order)


for name, document, tag, refusal in ROWS:
    if not mine():
        continue
    want = expected(document, tag)
    if (want is None) != (refusal is not None):
        failures.append("%s: the table and the parser disagree on whether it is refused" % name)
        continue
    write(document.encode())
    check_row(name, tag, want, refusal)
    # When the plain rule refuses a block that --xml takes, check names --xml.
    plain = run(["extract", os.path.join(SCRATCH, "in.xml"), tag, os.path.join(SCRATCH, "plain.bin")])
    checked = run(["check", os.path.join(SCRATCH, "in.xml"), tag])
    names_xml = b"--xml" in checked.stdout and b"/XML" in checked.stdout
    if names_xml != (want is not None and plain.returncode != 0):
        failures.append("%s: check without --xml: %r" % (name, checked.stdout.decode()))
    # Windows' text: UTF-16 with a byte order mark and CR LF, from a file and a pipe.
    if want is not None:
        for order in ("le", "be"):
            path = write(utf16(document.replace("\r\n", "\n").replace("\n", "\r\n"), order))
            check_row("%s, utf-16 %s" % (name, order), tag, want, refusal)
            check_row("%s, utf-16 %s, pipe" % (name, order), tag, want, refusal, stdin_path=path)

for name, document, tag, refusal in ENTITY_ROWS:
    if not mine():
        continue
    write(document.encode())
    check_row(name, tag, None, refusal)
    out = os.path.join(SCRATCH, "lenient.bin")
    lenient = run(["extract", "--xml", "--lenient", os.path.join(SCRATCH, "in.xml"), tag, out])
    if lenient.returncode != 0 or open(out, "rb").read() != PAYLOAD:
        failures.append("%s: lenient: exit %d %r" % (name, lenient.returncode, lenient.stderr))

# Markers and references across the chunk border: the element is pushed so
# that each place in its markup falls on the border in turn.
border_rows = [ROWS[0], ROWS[3], ROWS[4], ROWS[5], ROWS[6], ROWS[9], ROWS[10]]
# The internal subset's states on the border; their UTF-16 reads are those above.
subset_rows = [ROWS[11], ROWS[12]]
for name, document, tag, refusal in border_rows + subset_rows:
    if not mine():
        continue
    want = expected(document, tag)
    raw = document.encode()
    # Every offset within the first markers and references, and around the end tag.
    places = set(range(0, 64)) | set(range(len(raw) - 48, len(raw)))
    for place in sorted(p for p in places if 0 <= p < len(raw)):
        pad = CHUNK - place
        # A comment fills the space before, which the scan passes as a whole.
        filler = b"<!--" + b"x" * (pad - 7) + b"-->" if pad >= 8 else b" " * pad
        write(filler + raw)
        check_row("%s, byte %d on the border" % (name, place), tag, want, refusal)
    if want is None or (name, document, tag, refusal) in subset_rows:
        continue
    # UTF-16 is read half a chunk at a time: a surrogate pair split between
    # two reads, and the element's markers split at the second border.
    half = CHUNK // 2
    for order in ("le", "be"):
        for shift in range(0, 6):
            chars = (half - 2 - 8) // 2 - 1 + shift
            text = "<!--" + "y" * chars + "\U0001F600-->" + document
            write(utf16(text, order))
            check_row("%s, utf-16 %s, surrogate pair at %d" % (name, order, shift), tag, want, refusal)
        for shift in range(0, 24):
            chars = (CHUNK - 2) // 2 - 7 - shift
            write(utf16("<!--" + "z" * chars + "-->" + document, order))
            check_row("%s, utf-16 %s, character %d on the border" % (name, order, shift), tag, want, refusal)

print("%d runs, %d failures" % (runs, len(failures)))
for failure in failures[:40]:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)
