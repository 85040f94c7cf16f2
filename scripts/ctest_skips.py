#!/usr/bin/env python3
"""Lists the tests of a ctest JUnit report (ctest --output-junit) that did not run, one a line
as NAME<TAB>REASON, the reason taken from what the test printed: GoogleTest's message after
"Skipped", a script's "SKIPPED: ..." line, else its last line of output.

Usage: ctest_skips.py REPORT.xml
"""

import sys
import xml.etree.ElementTree as ElementTree


def reason_of(output, fallback):
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        # GoogleTest: "file.cpp:12: Skipped", then the message lines, then "[  SKIPPED ] ...".
        if line.endswith(": Skipped"):
            message = []
            for after in lines[i + 1:]:
                if after.startswith("[  SKIPPED ]"):
                    break
                if after:
                    message.append(after)
            if message:
                return " ".join(message)
    for line in lines:
        if line.startswith("SKIPPED:"):
            return line[len("SKIPPED:"):].strip()
    printed = [line for line in lines if line]
    return printed[-1] if printed else fallback


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = ElementTree.parse(sys.argv[1]).getroot()
    for case in root.iter("testcase"):
        status = case.get("status")
        if status not in ("notrun", "disabled") or case.find("failure") is not None:
            continue  # ran, or failed to start: ctest's own summary tells
        skipped = case.find("skipped")
        fallback = skipped.get("message") if skipped is not None else status
        output = case.findtext("system-out") or ""
        reason = reason_of(output, fallback or "no reason given").replace("\t", " ")
        print("%s\t%s" % (case.get("name"), reason))


if __name__ == "__main__":
    main()
