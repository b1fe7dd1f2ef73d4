#!/usr/bin/env python3
"""Checks the results of a plan run as a factory system would read them: the JSON record
against its schema, the JUnit XML with a real XML parser, and that both tell the same story
(the same steps, verdicts, reasons, counts and measurements).

usage: plan_results_check.py SCHEMA JSON_FILE [JUNIT_FILE]
Prints "ok" and exits 0, or prints what is wrong and exits 1.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

try:
    import jsonschema
except ImportError:
    # The distribution's interpreter has the package when another python3 comes first.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise


def fail(text):
    print(text)
    sys.exit(1)


def comparable(text):
    """A text as both files can carry it: XML has no control characters, and the two writers
    may replace a broken UTF-8 sequence by one or by several U+FFFD."""
    text = "".join(c if c >= " " or c in "\t\n\r" else "\ufffd" for c in text or "")
    return re.sub("\ufffd+", "\ufffd", text)


def check_junit(path, doc):
    root = ET.parse(path).getroot()
    if root.tag != "testsuites":
        fail("the root element is %s" % root.tag)
    cases = root.findall("./testsuite/testcase")
    totals = {
        "tests": len(cases),
        "failures": sum(len(c.findall("failure")) for c in cases),
        "errors": sum(len(c.findall("error")) for c in cases),
    }
    for name, count in totals.items():
        if int(root.get(name)) != count:
            fail("testsuites %s=%s, but %d found" % (name, root.get(name), count))
    suites = root.findall("testsuite")
    if len(suites) != len(doc["runs"]):
        fail("%d test suites for %d runs" % (len(suites), len(doc["runs"])))
    for suite, run in zip(suites, doc["runs"]):
        counts = run["counts"]
        for attr, key in (("tests", "steps"), ("failures", "failed"), ("errors", "errors"),
                          ("skipped", "skipped")):
            if int(suite.get(attr)) != counts[key]:
                fail("suite %s: %s=%s, the JSON says %d"
                     % (suite.get("name"), attr, suite.get(attr), counts[key]))
        props = {p.get("name"): p.get("value") for p in suite.findall("./properties/property")}
        if props.get("plan.sha256") != run["plan"]["sha256"]:
            fail("suite %s: plan.sha256 differs" % suite.get("name"))
        if comparable(props.get("handset.agent_version")) != comparable(run["handset"]["agent_version"]):
            fail("suite %s: the agent's version differs: %r" % (suite.get("name"),
                                                                 props.get("handset.agent_version")))
        if props.get("handset.serial") != run["handset"]["serial"] or \
                props.get("handset.imei") != run["handset"]["imei"]:
            fail("suite %s: the handset's identity differs" % suite.get("name"))
        for case, step in zip(suite.findall("testcase"), run["steps"]):
            if case.get("name") != step["name"]:
                fail("test case %r for step %r" % (case.get("name"), step["name"]))
            for m in step["measurements"]:
                shown = props.get("%s: %s" % (step["name"], m["name"]))
                if shown is None or not shown.endswith(": " + m["outcome"]):
                    fail("step %s: measurement %s is shown as %r" % (step["name"], m["name"], shown))
            elements = {tag: case.find(tag) for tag in ("failure", "error", "skipped")}
            found = [tag for tag, e in elements.items() if e is not None]
            verdict = {"failure": "failed", "error": "error", "skipped": "skipped"}.get(
                found[0] if found else None, "passed")
            shown = elements[found[0]] if found else None
            if verdict != step["verdict"]:
                fail("step %s: JUnit says %s, the JSON %s" % (step["name"], verdict, step["verdict"]))
            if shown is not None and comparable(shown.get("message")) != comparable(step["reason"]):
                fail("step %s: message %r, reason %r" % (step["name"], shown.get("message"),
                                                        step["reason"]))


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        doc = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(doc), key=str)
    if errors:
        fail("%s: %s at %s" % (sys.argv[2], errors[0].message, list(errors[0].absolute_path)))
    for run in doc["runs"]:
        counts = run["counts"]
        verdicts = [s["verdict"] for s in run["steps"]]
        if counts["steps"] != len(verdicts) or counts["passed"] != verdicts.count("passed") \
                or counts["failed"] != verdicts.count("failed") \
                or counts["errors"] != verdicts.count("error") \
                or counts["skipped"] != verdicts.count("skipped"):
            fail("the counts %s do not match the steps" % counts)
    if len(sys.argv) == 4:
        check_junit(sys.argv[3], doc)
    print("ok")


main()
