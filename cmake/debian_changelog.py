"""CHANGELOG.md written as a Debian changelog (the .deb's
usr/share/doc/lumvane/changelog.gz):

    debian_changelog.py SOURCE_DIR VERSION TIME MAINTAINER OUTPUT

VERSION and TIME are the source tree's version and time, in seconds since
the epoch (cmake/SourceVersion.cmake). One entry per version, newest first,
each item a "  * " line naming its group ("Added: ..."), wrapped to 80
columns. A VERSION that CHANGELOG.md has not released is the version to
come: its entry holds the unreleased items, for the distribution UNRELEASED
and dated TIME; a release's entry is for unstable and dated with its
release date at midnight UTC. MAINTAINER ("Name <address>") signs every
entry.
"""

import datetime
import email.utils
import os
import re
import sys
import textwrap

UTC = datetime.timezone.utc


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


def release_time(date):
    return datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=UTC)


def read(source_dir):
    """(unreleased items, released sections)."""
    with open(os.path.join(source_dir, "CHANGELOG.md"), encoding="utf-8") as f:
        found = sections(f.read())
    unreleased = [item for v, _, items in found if v is None for item in items]
    released = [(v, d, items) for v, d, items in found if v is not None]
    return unreleased, released


def entry(version, distribution, when, items, maintainer):
    lines = ["lumvane (%s) %s; urgency=medium" % (version, distribution), ""]
    for group, text in items:
        lines += textwrap.wrap("%s: %s" % (group, text) if group else text, width=80,
                               initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False, break_long_words=False)
    if not items:
        lines.append("  * No changes recorded.")
    lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(when)), ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    source_dir, version, time, maintainer, output = sys.argv[1:]
    unreleased, released = read(source_dir)
    entries = []
    if version not in [v for v, _, _ in released]:
        entries.append(entry(version, "UNRELEASED",
                             datetime.datetime.fromtimestamp(int(time), UTC), unreleased,
                             maintainer))
    for v, d, items in released:
        entries.append(entry(v, "unstable", release_time(d), items, maintainer))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(entries))


if __name__ == "__main__":
    main()
