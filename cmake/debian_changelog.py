"""Writes CHANGELOG.md as a Debian changelog, the form of the packages'
usr/share/doc/lumvane/changelog.gz:

    debian_changelog.py CHANGELOG.md VERSION MAINTAINER OUTPUT

One entry per released version, newest first, each item a "  * " line
naming its group ("Added: ..."), wrapped to 80 columns. The entry of
VERSION, the version being built, opens with the items under [Unreleased]:
they are in this build. An entry's date is its release date at midnight
UTC; a VERSION not yet released takes the time of the last commit
(SOURCE_DATE_EPOCH when set), so that the same commit gives the same file.
"""

import datetime
import email.utils
import os
import re
import subprocess
import sys
import textwrap


def sections(markdown):
    """(version or None for Unreleased, date or None, [(group, item)])."""
    result = []
    group = None
    for line in markdown.splitlines():
        heading = re.match(r"## \[([^\]]+)\](?: - (\d{4}-\d\d-\d\d))?", line)
        if heading:
            version = None if heading.group(1) == "Unreleased" else heading.group(1)
            result.append((version, heading.group(2), []))
            group = None
        elif line.startswith("### "):
            group = line[4:].strip()
        elif result and line.startswith("- "):
            result[-1][2].append((group, line[2:].strip()))
        elif result and line.startswith("  ") and result[-1][2]:
            group_name, text = result[-1][2][-1]
            result[-1][2][-1] = (group_name, text + " " + line.strip())
    return result


def commit_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return 0


def entry(version, when, items, maintainer):
    lines = ["lumvane (%s) unstable; urgency=medium" % version, ""]
    for group, text in items:
        lines += textwrap.wrap("%s: %s" % (group, text) if group else text, width=80,
                               initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False, break_long_words=False)
    if not items:
        lines.append("  * No changes recorded.")
    lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(when)), ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, version, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        found = sections(f.read())
    unreleased = [items for v, _, items in found if v is None]
    released = [(v, d, items) for v, d, items in found if v is not None]
    if not any(v == version for v, _, _ in released):
        when = datetime.datetime.fromtimestamp(commit_time(os.path.dirname(source)),
                                               datetime.timezone.utc)
        released.insert(0, (version, when, []))
    entries = []
    for v, d, items in released:
        if v == version and unreleased:
            items = unreleased[0] + items
        if isinstance(d, str):
            d = datetime.datetime.strptime(d, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        entries.append(entry(v, d, items, maintainer))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(entries))


if __name__ == "__main__":
    main()
