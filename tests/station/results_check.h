// The results files checked as a factory system and a CI server would read them: the JSON
// against its schema and the JUnit XML read back to tell the same story
// (plan_results_check.py), and the JUnit XML against the strict schema (xmllint).
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "tests/support/child_process.h"

inline void expect_valid_results(const std::string &json_file, const std::string &junit_file) {
    const std::string source = std::string(TESTS_SOURCE_DIR) + "/..";
    ChildProcess check({"python3", source + "/tests/station/plan_results_check.py",
                        source + "/station/results.schema.json", json_file, junit_file});
    EXPECT_EQ(check.wait(20000), 0) << check.output() << check.errors();
    EXPECT_EQ(check.output(), "ok\n") << check.errors();
    ChildProcess xsd(
        {"xmllint", "--noout", "--schema", source + "/station/results.junit.xsd", junit_file});
    EXPECT_EQ(xsd.wait(20000), 0) << xsd.output() << xsd.errors();
}
