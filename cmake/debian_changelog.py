"""The version and time of the source tree, and CHANGELOG.md written as a
Debian changelog (the .deb's usr/share/doc/lumvane/changelog.gz):

    debian_changelog.py version SOURCE_DIR PROJECT_VERSION
    debian_changelog.py write SOURCE_DIR PROJECT_VERSION MAINTAINER OUTPUT

`version` prints the version the packages carry and the source time, in
seconds since the epoch, on one line. The source time is SOURCE_DATE_EPOCH
when it is set, else the time of the last commit when SOURCE_DIR is the top
of a git work tree, else the newest release date in CHANGELOG.md (midnight
UTC): a tree exported without git gives the same packages wherever it is
built. With nothing under [Unreleased] the tree is the release
PROJECT_VERSION, which must then be CHANGELOG.md's newest release; with
unreleased entries it is the version to come, PROJECT_VERSION when that is
not released yet, else PROJECT_VERSION with its last number one higher,
followed by "~dev" and the source time (0.1.1~dev20261220.183544): sorted
after every release before it and before the release itself, and a new
version for every new commit.

`write` writes the changelog: one entry per version, newest first, each item
a "  * " line naming its group ("Added: ..."), wrapped to 80 columns; the
entry of a version to come is for the distribution UNRELEASED and dated with
the source time, a release's is for unstable and dated with its release
date at midnight UTC. MAINTAINER ("Name <address>") signs every entry.
"""

import datetime
import email.utils
import os
import re
import subprocess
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


def commit_time(source_dir):
    """The last commit's time, when source_dir is the top of a work tree (a
    tree exported into another repository's work tree is not)."""
    def git(*args):
        return subprocess.run(["git", "-C", source_dir] + list(args), capture_output=True,
                              text=True, check=True).stdout.strip()
    try:
        if os.path.realpath(git("rev-parse", "--show-toplevel")) != os.path.realpath(source_dir):
            return None
        return int(git("log", "-1", "--format=%ct"))
    except (OSError, subprocess.CalledProcessError, ValueError):
        return None


def source_time(source_dir, released):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    time = commit_time(source_dir)
    if time is not None:
        return time
    dates = [release_time(d) for _, d, _ in released if d]
    if not dates:
        sys.exit("debian_changelog.py: no SOURCE_DATE_EPOCH, no git and no release date in "
                 "CHANGELOG.md: the source has no time")
    return int(max(dates).timestamp())


def read(source_dir, project_version):
    """(package version, source time, unreleased items, released sections)."""
    with open(os.path.join(source_dir, "CHANGELOG.md"), encoding="utf-8") as f:
        found = sections(f.read())
    unreleased = [item for v, _, items in found if v is None for item in items]
    released = [(v, d, items) for v, d, items in found if v is not None]
    undated = [v for v, d, _ in released if not d]
    if undated:
        sys.exit("debian_changelog.py: CHANGELOG.md gives no date for %s" % ", ".join(undated))
    time = source_time(source_dir, released)
    released_versions = [v for v, _, _ in released]
    if not unreleased:
        if not released_versions or released_versions[0] != project_version:
            sys.exit("debian_changelog.py: nothing is unreleased, but CHANGELOG.md's newest "
                     "release is not %s, the version in CMakeLists.txt" % project_version)
        return project_version, time, unreleased, released
    base = project_version
    if base in released_versions:
        numbers = base.split(".")
        base = ".".join(numbers[:-1] + [str(int(numbers[-1]) + 1)])
    stamp = datetime.datetime.fromtimestamp(time, UTC).strftime("%Y%m%d.%H%M%S")
    return "%s~dev%s" % (base, stamp), time, unreleased, released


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
    command = sys.argv[1] if len(sys.argv) > 1 else None
    if command == "version" and len(sys.argv) == 4:
        version, time, _, _ = read(sys.argv[2], sys.argv[3])
        print(version, time)
    elif command == "write" and len(sys.argv) == 6:
        source_dir, project_version, maintainer, output = sys.argv[2:]
        version, time, unreleased, released = read(source_dir, project_version)
        entries = []
        if unreleased:
            entries.append(entry(version, "UNRELEASED", datetime.datetime.fromtimestamp(time, UTC),
                                 unreleased, maintainer))
        for v, d, items in released:
            entries.append(entry(v, "unstable", release_time(d), items, maintainer))
        with open(output, "w", encoding="utf-8") as f:
            f.write("\n".join(entries))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
