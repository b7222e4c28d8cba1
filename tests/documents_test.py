#!/usr/bin/env python3
"""Holds the documents to the program. The manual page (doc/lumvane.1)
states the search order, the environment and the failure report, and
README.md quotes from it; each fixed text they show must be the program's
(scratchpad/wording.h), the example report the one the program writes
(composed from those texts, at the place of the failing call in
scratchpad/lumvane.cpp), and each platform's search order the one its
search follows (kSearchOrder in the backend's program_search.h). Every
disagreement is named, with what the document says and what the program
says. It also holds tests/wording_test.cc to wording.h: every fixed text
is pinned there.

    tests/documents_test.py [SOURCE_DIR]
"""
import difflib
import re
import sys
from pathlib import Path

MANUAL = "doc/lumvane.1"
README = "README.md"
WORDING = "scratchpad/wording.h"
PINNING = "tests/wording_test.cc"
PROBE = "scratchpad/lumvane.cpp"
# The probe's failing call when tar cannot be started: the report's
# location is its line, and the column of the called function's name.
SPAWN_CALL = "fail(wording::kSpawnTar"
SEARCH_TABLES = {
    "Linux": "scratchpad/posix/program_search.h",
    "Windows": "scratchpad/windows/program_search.h",
}
# How the manual page names each place of the search: an item of a
# platform's list starts with the words of its place.
PLACES = {
    "ExecutableDirectory": "the directory of the running executable",
    "SystemDirectory": "the system directory",
    "WindowsDirectory": "the Windows directory",
    "PathEntries": "each entry of PATH",
}
# The example that both documents show, by the name their marker gives it.
NOT_FOUND_EXAMPLE = "the report when tar is not found"
ID = "<id>"  # where the example's thread id stands: any decimal number

# The fixed texts the manual page shows (DIAGNOSTICS), each composed from
# wording.h as the program composes it: a phrase of its prose, or a line of
# its own (in an unfilled block); N stands for a number, as the manual page
# writes it.
def shown_texts(w):
    variable = w["kBacktraceVariable"]
    return [
        ("the message when tar cannot be started", "phrase", w["kSpawnTar"] + ": "),
        ("the message when standard output cannot be written", "phrase",
         w["kFailedPrintingToStdout"]),
        ("the message when a read of tar's output fails", "phrase",
         w["kUnexpectedReadError"] + ": "),
        ("the message when a buffer cannot grow", "phrase", w["kCapacityOverflow"]),
        ("the message when the search finds no tar", "phrase", quoted(w["kProgramNotFound"])),
        ("the message when the buffered data cannot be written", "phrase",
         quoted(w["kBufferedDataNotWritten"])),
        ("the message when data that bypasses the buffer cannot be written", "phrase",
         quoted(w["kWholeBufferNotWritten"])),
        ("a backtrace's first line", "phrase", line(w["kBacktraceHeading"])),
        ("the hint line", "line", line(w["kHintStart"] + variable + w["kHintEnd"])),
        ("the short backtrace's closing note", "line",
         line(w["kShortNoteStart"] + variable + "=" + w["kBacktraceFull"] + w["kShortNoteEnd"])),
        ("the out-of-memory line", "line", line(w["kAllocationStart"] + "N" + w["kAllocationEnd"])),
    ]

# The texts the manual page shows elsewhere, or only in the example.
CHECKED_ELSEWHERE = {
    "kNoOutput", "kBacktraceVariable", "kBacktraceOff", "kBacktraceFull",
    "kHeadStart", "kHeadBeforeId", "kHeadBeforeLocation", "kLocationSeparator", "kHeadEnd",
    "kMainThread",
}
# The texts no document shows, and why.
NOT_DOCUMENTED = {
    "kNoFileName": "the probe's request (tar, --version) never meets it",
    "kNulByte": "the probe's request (tar, --version) never meets it",
    "kUnnamedThread": "the probe's report is always main's",
    "kOsErrorStart": "a system's text is the system's; what stands in when there is none is not listed",
    "kFormatMessageFailed": "as kOsErrorStart",
    "kFormatMessageFailedEnd": "as kOsErrorStart",
    "kFormatMessageInvalid": "as kOsErrorStart",
    "kUnknownError": "as kOsErrorStart",
}

STRING = r'"(?:[^"\\\n]|\\.)*"'
CONSTANT = re.compile(
    r"inline constexpr (?:char (?P<name>k\w+)\[\] =\s*(?P<literal>(?:%s\s*)+)"
    r"|FixedMessage (?P<message>k\w+)\{ErrorKind::(?P<kind>\w+),\s*(?P<text>(?:%s\s*)+)\});"
    % (STRING, STRING))
C_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}


def c_string(literals):
    """The value of adjacent C string literals."""
    value = []
    for literal in re.findall(STRING, literals):
        body = iter(literal[1:-1])
        for c in body:
            if c == "\\":
                escaped = next(body)
                if escaped not in C_ESCAPES:
                    raise ValueError("an escape this check cannot read: \\" + escaped)
                c = C_ESCAPES[escaped]
            value.append(c)
    return "".join(value)


def read_wording(source):
    """The fixed texts by name, and the fixed messages' kinds."""
    text = source.read_text(encoding="utf-8")
    texts, kinds = {}, {}
    for match in CONSTANT.finditer(text):
        if match["name"]:
            texts[match["name"]] = c_string(match["literal"])
        else:
            texts[match["message"]] = c_string(match["text"])
            kinds[match["message"]] = match["kind"]
    declared = len(re.findall(r"^inline constexpr ", text, re.M))
    if declared != len(texts):
        raise ValueError("%s declares %d constants, this check reads %d: write each as "
                         "`inline constexpr char kName[] = \"...\";` or `inline constexpr "
                         "FixedMessage kName{ErrorKind::Kind, \"...\"};`"
                         % (WORDING, declared, len(texts)))
    return texts, kinds


def quoted(text):
    return '"' + text + '"'


def line(text):
    return text[:-1] if text.endswith("\n") else text


# --- the manual page, read as far as it uses roff

NAMED_GLYPHS = {"aq": "'", "ga": "`", "dq": '"', "em": "\u2014", "en": "\u2013", "bu": "\u2022"}
SIMPLE_ESCAPES = {"-": "-", "e": "\\", "&": "", " ": " ", "|": "", "^": "", "c": ""}
FONT_MACROS = {"B": " ", "I": " ", "R": " ", "SM": " ", "SB": " ",
               "BR": "", "RB": "", "BI": "", "IB": "", "IR": "", "RI": ""}
BREAKS = {"PP", "LP", "P", "RS", "RE", "sp", "br"}


def bold_parts(name, args):
    """The arguments of a font request that it sets in bold."""
    if name in ("B", "SB"):
        return [" ".join(args)]
    if name in ("BR", "BI"):
        return args[0::2]
    if name in ("RB", "IB"):
        return args[1::2]
    return []


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        escape = text[i + 1]
        if escape == "f":
            i += 5 if text[i + 2] == "(" else 3
        elif escape == "(":
            out.append(NAMED_GLYPHS[text[i + 2:i + 4]])
            i += 4
        elif escape in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[escape])
            i += 2
        else:
            raise ValueError("%s: an escape this check cannot read: %s" % (MANUAL, text[i:i + 4]))
    return "".join(out)


def arguments(text):
    """A request's arguments: split at spaces, a double-quoted one whole."""
    args, current, quoting, i = [], [], False, 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            current.append(text[i:i + 2])
            i += 2
            continue
        if c == '"':
            if quoting and text[i + 1:i + 2] == '"':
                current.append('"')
                i += 2
                continue
            quoting = not quoting
        elif c == " " and not quoting:
            if current:
                args.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    if current:
        args.append("".join(current))
    return args


class Block:
    """A paragraph of the page: filled text, an unfilled block (.nf), or a
    tagged paragraph (.TP, .IP), with its section and subsection."""

    def __init__(self, section, subsection, kind, tag="", marker=None):
        self.section, self.subsection, self.kind = section, subsection, kind
        self.tag, self.marker = tag, marker
        self.lines = []  # rendered, one per source line
        self.bold = []   # the words set in bold by .B

    def text(self):
        return " ".join(self.lines)


def read_manual(path):
    blocks = []
    section = subsection = None
    block = None
    unfilled = tagging = False
    marker = None
    for source in path.read_text(encoding="utf-8").splitlines():
        if source.startswith(('.\\"', "'\\\"")):
            comment = source[3:].strip()
            if comment.startswith("checked:"):
                marker = comment[len("checked:"):].strip()
            continue
        rendered = None
        bold = []
        if source.startswith("."):
            name, _, rest = source[1:].partition(" ")
            args = arguments(rest)
            if name in ("SH", "SS"):
                heading = unescape(" ".join(args))
                section, subsection = (heading, None) if name == "SH" else (section, heading)
                block = None
            elif name == "TH":
                pass
            elif name in BREAKS:
                if not unfilled:
                    block = None
            elif name == "TP":
                block = Block(section, subsection, "tagged")
                blocks.append(block)
                tagging = True
            elif name == "IP":
                block = Block(section, subsection, "item", unescape(args[0]) if args else "")
                blocks.append(block)
            elif name == "nf":
                block = Block(section, subsection, "unfilled", marker=marker)
                blocks.append(block)
                unfilled, marker = True, None
            elif name == "fi":
                unfilled, block = False, None
            elif name in FONT_MACROS:
                rendered = unescape(FONT_MACROS[name].join(args))
                bold = [unescape(a) for a in bold_parts(name, args)]
            else:
                raise ValueError("%s: a request this check cannot read: %s" % (MANUAL, source))
            if rendered is None:
                continue
        else:
            rendered = unescape(source)
        if tagging:
            block.tag, tagging = rendered, False
            continue
        if block is None:
            block = Block(section, subsection, "text")
            blocks.append(block)
        block.lines.append(rendered)
        block.bold.extend(bold)
    return blocks


# --- README, the quotes it holds

def readme_quotes(path):
    """The fenced blocks of README.md under a `<!-- checked: NAME -->`
    marker, by name, each with the heading it is under, and the README's
    text."""
    text = path.read_text(encoding="utf-8")
    quotes = {}
    for match in re.finditer(r"<!-- checked: (.+?) -->\s*\n```[^\n]*\n(.*?)```", text, re.S):
        headings = re.findall(r"^#+ (.+)$", text[:match.start()], re.M)
        quotes[match[1].strip()] = (headings[-1] if headings else "the top",
                                    match[2].split("\n")[:-1])
    return quotes, text


def readme_table_outputs(text):
    """The cells of the "Standard output" column of README's table under
    "What it prints" that are one code span, unescaped as a reader takes
    them (\\n a line feed)."""
    section = re.search(r"^## What it prints\n(.*?)(?=^## )", text, re.S | re.M)
    if not section:
        return None
    rows = [r for r in section[1].splitlines() if r.startswith("|")]
    if len(rows) < 2:
        return None
    cells = lambda row: [c.strip() for c in row.strip("|").split("|")]
    header = cells(rows[0])
    if "Standard output" not in header:
        return None
    column = header.index("Standard output")
    spans = []
    for row in rows[2:]:
        cell = cells(row)[column]
        whole = re.fullmatch(r"`([^`]*)`", cell)
        if whole:
            spans.append(whole[1].replace("\\n", "\n"))
    return spans


# --- what the program says

def call_site(source, call):
    for number, text in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
        if call in text:
            return number, text.index(call) + 1
    raise ValueError("%r is not in %s" % (call, PROBE))


def search_order(header):
    match = re.search(r"kSearchOrder\[\] = \{(.*?)\};", header.read_text(encoding="utf-8"), re.S)
    if not match:
        raise ValueError("%s has no kSearchOrder table" % header)
    return re.findall(r"SearchPlace::(\w+)", match[1])


def not_found_report(w, kinds, location):
    """The lines the program writes when tar is not found, with ID in place
    of the thread id."""
    message = 'Error { kind: %s, message: "%s" }' % (kinds["kProgramNotFound"],
                                                     w["kProgramNotFound"])
    text = (w["kHeadStart"] + w["kMainThread"] + w["kHeadBeforeId"] + ID +
            w["kHeadBeforeLocation"] + location + w["kHeadEnd"] +
            w["kSpawnTar"] + ": " + message + "\n" +
            w["kHintStart"] + w["kBacktraceVariable"] + w["kHintEnd"])
    return text.split("\n")[:-1]


# --- the checks

def compare_example(document, where, shown, expected, failures):
    if shown is None:
        failures.append("%s (%s) has no example marked \"checked: %s\"" % (document, where, NOT_FOUND_EXAMPLE))
        return
    for number in range(max(len(shown), len(expected))):
        says = shown[number] if number < len(shown) else None
        wants = expected[number] if number < len(expected) else None
        pattern = None if wants is None else re.escape(wants).replace(re.escape(ID), r"\d+")
        if says is not None and pattern is not None and re.fullmatch(pattern, says):
            continue
        failures.append("%s (%s, line %d of the example) says:\n    %s\nthe program says:\n    %s"
                        % (document, where, number + 1,
                           "(nothing)" if says is None else repr(says),
                           "(nothing)" if wants is None else repr(wants)))


def closest_passage(text, wanted):
    """The passage of `text` most like `wanted`: a quoted text for a quoted
    one, else a passage as long as it."""
    if wanted.startswith('"') and wanted.endswith('"'):
        passages = re.findall(r'"[^"]*"', text)
    else:
        starts = [0] + [m.end() for m in re.finditer(r"\s+", text)]
        passages = [text[start:start + len(wanted)] for start in starts]
    ratio = lambda passage: difflib.SequenceMatcher(None, passage, wanted).ratio()
    return max(passages, key=ratio, default="(nothing)")


def check_manual(root, w, kinds, blocks, location, failures):
    def section(name):
        return [b for b in blocks if b.section == name]

    # The example report.
    examples = [b for b in blocks if b.marker == NOT_FOUND_EXAMPLE]
    example = examples[0].lines if examples else None
    compare_example(MANUAL, "DIAGNOSTICS", example, not_found_report(w, kinds, location), failures)

    # The texts of the report, in its prose and in lines of their own.
    prose = " ".join(b.tag + " " + b.text() for b in section("DIAGNOSTICS"))
    lines = [text for b in section("DIAGNOSTICS") if b.kind == "unfilled" for text in b.lines]
    for what, shown_as, text in shown_texts(w):
        if shown_as == "line" and text not in lines:
            says = max(lines, key=lambda l: difflib.SequenceMatcher(None, l, text).ratio(),
                       default="(no line)")
        elif shown_as == "phrase" and text not in prose:
            says = closest_passage(prose, text)
        else:
            continue
        failures.append("%s (DIAGNOSTICS) says, for %s:\n    %r\nthe program says:\n    %r"
                        % (MANUAL, what, says, text))

    # What is printed when tar writes nothing.
    bold = list(dict.fromkeys(word for b in section("DESCRIPTION") for word in b.bold))
    if w["kNoOutput"] not in bold:
        failures.append("%s (DESCRIPTION) shows in bold: %s\nthe program prints %r when tar "
                        "writes nothing, which is not among them"
                        % (MANUAL, ", ".join(bold), w["kNoOutput"]))

    # The environment.
    variables = {b.tag: b for b in section("ENVIRONMENT") if b.kind == "tagged"}
    for name in ("PATH", w["kBacktraceVariable"]):
        if name not in variables:
            failures.append("%s (ENVIRONMENT) names the variables %s\nthe program reads %s"
                            % (MANUAL, ", ".join(variables) or "(none)", name))
    backtrace = variables.get(w["kBacktraceVariable"])
    if backtrace is not None:
        for value in ("kBacktraceOff", "kBacktraceFull"):
            if w[value] not in backtrace.bold:
                failures.append("%s (ENVIRONMENT, %s) names the values %s\nthe program takes %r "
                                "(wording::%s)" % (MANUAL, w["kBacktraceVariable"],
                                                   ", ".join(backtrace.bold), w[value], value))

    # The search order of each platform.
    for platform, header in SEARCH_TABLES.items():
        order = search_order(root / header)
        unknown = [place for place in order if place not in PLACES]
        if unknown:
            failures.append("%s's kSearchOrder has %s, which this check cannot name: give it "
                            "the manual page's words in PLACES" % (header, ", ".join(unknown)))
            continue
        items = [b for b in blocks if b.section == "PROGRAM SEARCH" and b.subsection == platform
                 and b.kind == "item"]
        listed = []
        for number, item in enumerate(items, 1):
            text = item.text()
            place = next((p for p, words in PLACES.items() if text.startswith(words)), None)
            if place is None:
                failures.append("%s (PROGRAM SEARCH, %s) item %d names no place of the search:\n"
                                "    %r\nthe places start: %s"
                                % (MANUAL, platform, number, text, "; ".join(PLACES.values())))
            listed.append(place)
        if listed != order:
            failures.append("%s (PROGRAM SEARCH, %s) says:\n    %s\nthe program (kSearchOrder in "
                            "%s) says:\n    %s"
                            % (MANUAL, platform,
                               "; ".join(PLACES.get(p, "?") for p in listed) or "(no list)",
                               header, "; ".join(PLACES[p] for p in order)))


def check_readme(root, w, kinds, location, failures):
    quotes, text = readme_quotes(root / README)
    heading, quote = quotes.get(NOT_FOUND_EXAMPLE, ("the whole file", None))
    compare_example(README, heading, quote, not_found_report(w, kinds, location), failures)
    outputs = readme_table_outputs(text)
    printed = w["kNoOutput"] + "\n"
    if outputs is None:
        failures.append("%s has no table under \"What it prints\" with a \"Standard output\" "
                        "column" % README)
    elif outputs != [printed]:
        failures.append("%s (What it prints) shows as standard output:\n    %s\nthe program "
                        "prints, when tar writes nothing:\n    %r"
                        % (README, ", ".join(repr(o) for o in outputs) or "(no code)", printed))


def check_wording_is_known(root, w, kinds, failures):
    # The texts the checks compose: each changes what they compare with.
    composed = set()
    for name in w:
        probe = dict(w, **{name: "\x00"})
        composed_texts = [text for _, _, text in shown_texts(probe)]
        composed_texts += not_found_report(probe, kinds, "")
        if any("\x00" in text for text in composed_texts):
            composed.add(name)
    for name in w:
        if name not in composed and name not in CHECKED_ELSEWHERE and name not in NOT_DOCUMENTED:
            failures.append("%s has %s, which no document is checked for: show it in %s and "
                            "check it here, or say here why it is not documented"
                            % (WORDING, name, MANUAL))
    pinning = (root / PINNING).read_text(encoding="utf-8")
    for name in w:
        if not re.search(r"\bPINNED(?:_MESSAGE)?\(%s," % name, pinning):
            failures.append("%s has %s, which %s does not pin" % (WORDING, name, PINNING))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    w, kinds = read_wording(root / WORDING)
    line_number, column = call_site(root / PROBE, SPAWN_CALL)
    separator = w["kLocationSeparator"]
    location = "%s%s%d%s%d" % (PROBE, separator, line_number, separator, column)
    failures = []
    check_manual(root, w, kinds, read_manual(root / MANUAL), location, failures)
    check_readme(root, w, kinds, location, failures)
    check_wording_is_known(root, w, kinds, failures)
    for failure in failures:
        print(failure + "\n")
    if failures:
        print("%d disagreement%s between the documents and the program"
              % (len(failures), "" if len(failures) == 1 else "s"))
        return 1
    print("the documents agree with the program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
