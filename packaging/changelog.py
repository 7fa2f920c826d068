#!/usr/bin/env python3
"""Writes a package's changelog from CHANGELOG.md, the one record of what changed for users.

Usage: changelog.py debian|rpm CHANGELOG VERSION MAINTAINER [RELEASE]

CHANGELOG holds one section per version, newest first, headed `## VERSION (YYYY-MM-DD)`, each with a
list of bullets whose continuation lines are indented. The newest section must be VERSION, the version
being packaged. MAINTAINER ("Name <address>") signs each entry; RELEASE is the RPM release of the
newest entry (older entries were release 1).
"""
import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) \((\d{4})-(\d{2})-(\d{2})\)$")


def sections(path):
    """(version, date, [bullet text]) for each version, newest first."""
    result = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip()
            heading = HEADING.match(line)
            if heading:
                version, *ymd = heading.groups()
                result.append((version, datetime.date(*map(int, ymd)), []))
            elif result and line.startswith("- "):
                result[-1][2].append(line[2:])
            elif result and line.startswith("  ") and result[-1][2]:
                result[-1][2][-1] += " " + line.strip()
    return result


def debian(entries, maintainer):
    out = []
    for version, date, bullets in entries:
        out.append(f"pelkwardt ({version}) unstable; urgency=medium\n")
        for bullet in bullets:
            out.append(textwrap.fill(bullet, 78, initial_indent="  * ", subsequent_indent="    ",
                                     break_on_hyphens=False, break_long_words=False))
        # Noon UTC: the day is what the record knows.
        stamp = datetime.datetime(date.year, date.month, date.day, 12, tzinfo=datetime.timezone.utc)
        out.append(f"\n -- {maintainer}  {stamp.strftime('%a, %d %b %Y %H:%M:%S %z')}\n")
    return "\n".join(out)


def rpm(entries, maintainer, release):
    out = []
    for index, (version, date, bullets) in enumerate(entries):
        out.append(f"* {date.strftime('%a %b %d %Y')} {maintainer} - {version}-{release if index == 0 else 1}")
        for bullet in bullets:
            # A percent sign would start a macro.
            out.append(textwrap.fill(bullet.replace("%", "%%"), 78, initial_indent="- ", subsequent_indent="  ",
                                     break_on_hyphens=False, break_long_words=False))
        out.append("")
    return "\n".join(out)


def main():
    kind, path, version, maintainer, *release = sys.argv[1:]
    if (kind, len(release)) not in (("debian", 0), ("rpm", 1)):
        sys.exit(__doc__)
    entries = sections(path)
    if not entries or entries[0][0] != version:
        sys.exit(f"changelog.py: the newest section of {path} is not version {version}")
    sys.stdout.write(debian(entries, maintainer) if kind == "debian" else rpm(entries, maintainer, release[0]))


if __name__ == "__main__":
    main()
