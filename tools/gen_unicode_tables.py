#!/usr/bin/env python3
"""Writes scratchpad/unicode_tables.cpp from the Unicode Character Database,
and packaging/notices/unicode, the notice that the data files carry, which
every artifact holding the tables repeats (the terms it points to are in
packaging/notices/unicode-license).

Usage: gen_unicode_tables.py [UCD_DIR] [-o OUTPUT] [--notice NOTICE]

UCD_DIR holds UnicodeData.txt and DerivedCoreProperties.txt; it defaults to
/usr/share/unicode, where Debian's unicode-data package puts them. The
notice is the one in the header of DerivedCoreProperties.txt (UnicodeData.txt
has no header). The output depends on the contents of those files only, so
running the script twice on the same data gives the same bytes.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
LINE_LIMIT = 100
INDENT = "    "

# General categories whose characters are never shown as they are. Zs is
# handled separately: U+0020 SPACE is printable, other space separators not.
HIDDEN_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp"}

SCRIPT_NAME = "tools/gen_unicode_tables.py"
DEFAULT_UCD_DIR = "/usr/share/unicode"


class UcdError(Exception):
    pass


def parse_unicode_data(path):
    """Returns the assigned code points as sorted (first, last, category).

    A pair of lines whose names end in ", First>" and ", Last>" stands for
    every code point between them.
    """
    ranges = []
    pending = None  # (code, name, category) of an open "First>" line
    previous = -1
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            fields = line.split(";")
            if len(fields) != 15:
                raise UcdError(f"{path}:{number}: expected 15 fields, got {len(fields)}")
            code = int(fields[0], 16)
            name, category = fields[1], fields[2]
            if code <= previous or code > MAX_CODE_POINT:
                raise UcdError(f"{path}:{number}: code point {code:04X} out of order")
            previous = code
            if pending is not None:
                first, first_name, first_category = pending
                if not name.endswith(", Last>") or category != first_category:
                    raise UcdError(f"{path}:{number}: {first_name} is not closed")
                ranges.append((first, code, category))
                pending = None
            elif name.endswith(", First>"):
                pending = (code, name, category)
            elif name.endswith(", Last>"):
                raise UcdError(f"{path}:{number}: {name} without a First> line")
            else:
                ranges.append((code, code, category))
    if pending is not None:
        raise UcdError(f"{path}: {pending[1]} is not closed at the end of the file")
    return ranges


def parse_property(path, wanted):
    """Returns the version and the (first, last) ranges having `wanted`."""
    version = None
    ranges = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if version is None:
                match = re.match(r"#\s*DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", line)
                if match:
                    version = match.group(1)
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            fields = [field.strip() for field in data.split(";")]
            if len(fields) < 2:
                raise UcdError(f"{path}:{number}: expected a code point and a property")
            if fields[1] != wanted:
                continue
            bounds = fields[0].split("..")
            first = int(bounds[0], 16)
            last = int(bounds[-1], 16)
            if first > last or last > MAX_CODE_POINT:
                raise UcdError(f"{path}:{number}: bad range {fields[0]}")
            ranges.append((first, last))
    if version is None:
        raise UcdError(f"{path}: no DerivedCoreProperties-X.Y.Z.txt header line")
    if not ranges:
        raise UcdError(f"{path}: no code point has {wanted}")
    return version, ranges


def merge(ranges):
    """Sorts (first, last) ranges and joins the ones that overlap or touch."""
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def complement(ranges):
    """The code points of 0..MAX_CODE_POINT not in the merged `ranges`."""
    result = []
    next_code = 0
    for first, last in ranges:
        if first > next_code:
            result.append((next_code, first - 1))
        next_code = last + 1
    if next_code <= MAX_CODE_POINT:
        result.append((next_code, MAX_CODE_POINT))
    return result


def printable_ranges(assigned):
    printable = []
    for first, last, category in assigned:
        if category in HIDDEN_CATEGORIES:
            continue
        if category == "Zs":
            if first <= 0x20 <= last:
                printable.append((0x20, 0x20))
            continue
        printable.append((first, last))
    return merge(printable)


def format_table(name, ranges, comment):
    lines = [f"// {comment} ({len(ranges)} ranges)."]
    lines.append(f"constexpr Range {name}[] = {{")
    row = INDENT
    for index, (first, last) in enumerate(ranges):
        item = f"{{0x{first:04X}, 0x{last:04X}}}"
        if index + 1 < len(ranges):
            item += ","
        if row != INDENT and len(row) + 1 + len(item) > LINE_LIMIT:
            lines.append(row)
            row = INDENT
        row += item if row == INDENT else " " + item
    lines.append(row)
    lines.append("};")
    return "\n".join(lines)


def render(version, printable, grapheme_extend):
    hidden = complement(printable)
    # Keep whichever of the two sets needs fewer ranges; the answer for a
    # code point is the same either way.
    store_printable = len(printable) <= len(hidden)
    if store_printable:
        table = format_table(
            "kPrintable", printable,
            "Printable code points, U+0020 SPACE included")
        lookup = "return contains(kPrintable, c);"
    else:
        table = format_table(
            "kNotPrintable", hidden,
            "Code points that are not printable, up to U+10FFFF")
        lookup = "return !contains(kNotPrintable, c);"
    table_name = "kPrintable" if store_printable else "kNotPrintable"
    extend = format_table(
        "kGraphemeExtend", grapheme_extend, "Code points with Grapheme_Extend")

    return f"""\
// Generated by {SCRIPT_NAME} from UnicodeData.txt and
// DerivedCoreProperties.txt of the Unicode Character Database {version}.
// Do not edit by hand; run the script again instead.
//
// Printable: assigned, and of no General_Category among Cc, Cf, Cs, Co, Zl,
// Zp and Zs, with U+0020 SPACE as the one Zs that is printable.
// Grapheme extend: the Grapheme_Extend property of DerivedCoreProperties.txt.

#include <algorithm>
#include <cstddef>

#include "unicode.h"

namespace lumvane::unicode {{
namespace {{

struct Range {{
  char32_t first;
  char32_t last;
}};

// clang-format off
{table}

{extend}
// clang-format on

template <std::size_t N>
constexpr bool sorted_and_apart(const Range (&ranges)[N]) {{
  for (std::size_t i = 0; i < N; ++i) {{
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last + 1 >= ranges[i].first) return false;
  }}
  return ranges[N - 1].last <= 0x10FFFF;
}}

static_assert(sorted_and_apart({table_name}));
static_assert(sorted_and_apart(kGraphemeExtend));

// Whether `c` lies in one of the sorted, disjoint `ranges`.
template <std::size_t N>
bool contains(const Range (&ranges)[N], char32_t c) {{
  const Range* after = std::upper_bound(
      ranges, ranges + N, c, [](char32_t code, const Range& r) {{ return code < r.first; }});
  return after != ranges && c <= (after - 1)->last;
}}

}}  // namespace

bool is_printable(char32_t c) {{
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c > 0x10FFFF) return false;
  {lookup}
}}

bool is_grapheme_extend(char32_t c) {{ return contains(kGraphemeExtend, c); }}

}}  // namespace lumvane::unicode
"""


def data_notice(path):
    """The notice in a data file's header: its lines from the copyright
    line ("© YEAR Unicode®, Inc.") to the one that names the terms of
    use, without the comment marks."""
    with open(path, encoding="utf-8") as f:
        header = []
        for line in f:
            if not line.startswith("#"):
                break
            header.append(line[1:].strip())
    first = [i for i, line in enumerate(header) if re.match(r"© \d{4} Unicode", line)]
    last = [i for i, line in enumerate(header) if "terms of use" in line.lower()]
    if len(first) != 1 or len(last) != 1 or last[0] < first[0]:
        raise UcdError(f"{path}: no notice from a copyright line to the terms of use")
    return "\n".join(header[first[0]:last[0] + 1]) + "\n"


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ucd_dir", nargs="?", default=DEFAULT_UCD_DIR,
                        help=f"directory of the UCD files (default {DEFAULT_UCD_DIR})")
    parser.add_argument("-o", "--output",
                        default=os.path.join(repo, "scratchpad", "unicode_tables.cpp"),
                        help="file to write (default scratchpad/unicode_tables.cpp)")
    parser.add_argument("--notice",
                        default=os.path.join(repo, "packaging", "notices", "unicode"),
                        help="notice to write (default packaging/notices/unicode)")
    args = parser.parse_args(argv)

    try:
        assigned = parse_unicode_data(os.path.join(args.ucd_dir, "UnicodeData.txt"))
        version, extend = parse_property(
            os.path.join(args.ucd_dir, "DerivedCoreProperties.txt"), "Grapheme_Extend")
        notice = data_notice(os.path.join(args.ucd_dir, "DerivedCoreProperties.txt"))
    except (OSError, UcdError, ValueError) as error:
        print(f"gen_unicode_tables.py: {error}", file=sys.stderr)
        return 1

    text = render(version, printable_ranges(assigned), merge(extend))
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    with open(args.notice, "w", encoding="utf-8", newline="\n") as f:
        f.write(notice)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
