#!/usr/bin/env python3
"""What a ctest run did, from its JUnit report (ctest --output-junit FILE):

    ctest_result.py FILE [--exactly N] [--no-skips]

prints one line, "N tests passed", the tests skipped named; exits 1 when a
test failed or did not run, when N tests were not exactly those of
--exactly, or, with --no-skips, when one was skipped (a GoogleTest that called
GTEST_SKIP, or a test that returned its SKIP_RETURN_CODE). The steps of
scripts/test.d use it instead of reading ctest's text.
"""
import argparse
import sys
import xml.etree.ElementTree as ElementTree


def outcomes(path):
    """(name, outcome) of each test: passed, failed, skipped or not run."""
    result = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("failure") is not None or case.get("status") == "fail":
            outcome = "failed"
        elif case.find("skipped") is not None:
            message = case.find("skipped").get("message", "")
            # SKIP_REGULAR_EXPRESSION_MATCHED, SKIP_RETURN_CODE=77: the test
            # skipped itself; anything else never started (a missing program,
            # a disabled test, a required file missing).
            outcome = "skipped" if message.startswith("SKIP_") else "not run"
        elif case.get("status") == "run":
            outcome = "passed"
        else:
            outcome = "not run"
        result.append((case.get("name"), outcome))
    return result


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("report")
    parser.add_argument("--exactly", type=int)
    parser.add_argument("--no-skips", action="store_true")
    options = parser.parse_args(argv[1:])
    tests = outcomes(options.report)
    by_outcome = {}
    for name, outcome in tests:
        by_outcome.setdefault(outcome, []).append(name)
    passed = len(by_outcome.get("passed", []))
    skipped = by_outcome.get("skipped", [])
    line = "%d tests passed" % passed
    if skipped:
        line += ", %d skipped (%s)" % (len(skipped), ", ".join(skipped))
    print(line)
    problems = []
    for outcome in ("failed", "not run"):
        if by_outcome.get(outcome):
            problems.append("%s: %s" % (outcome, ", ".join(by_outcome[outcome])))
    if options.no_skips and skipped:
        problems.append("skipped: " + ", ".join(skipped))
    if options.exactly is not None and len(tests) != options.exactly:
        problems.append("%d tests ran, not %d: %s" % (len(tests), options.exactly,
                                                     ", ".join(name for name, _ in tests) or "none"))
    for problem in problems:
        print("ctest_result.py: %s" % problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
