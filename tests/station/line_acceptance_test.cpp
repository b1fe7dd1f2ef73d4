// The acceptance of a line, as scripts/line-acceptance shows it to people: a few simulated
// handsets (one without a SIM card) through the full plan into a PostgreSQL store whose server
// is stopped and started again during the run, then into the default SQLite store, with every
// check of the script holding. The script's own default is twenty handsets; a few show the
// same path in a CI machine's time.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_root.h"

namespace {

std::string build_dir() {
    std::string bin = STATION_BIN;  // BUILD/station/station
    bin.resize(bin.rfind('/'));
    bin.resize(bin.rfind('/'));
    return bin;
}

TEST(LineAcceptance, AFewHandsetsThroughBothStores) {
    std::string why;
    if (!PostgresServer::available(&why)) GTEST_SKIP() << why;
    if (getenv("HANDSET_EMULATOR"))
        GTEST_SKIP() << "the script runs the build's programs directly, not under an emulator";
    // Not sandboxed: the script runs PostgreSQL's server as "nobody", whom a user namespace of
    // the test's own does not know.
    ChildProcess acceptance(
        {std::string(TESTS_SOURCE_DIR) + "/../scripts/line-acceptance", "3", "--bin", build_dir()},
        {}, false);
    int status = acceptance.wait(test_timeout_ms(150000));
    std::string out = acceptance.output();
    EXPECT_EQ(status, 0) << out << acceptance.errors();
    EXPECT_NE(out.find("the store's server stopped after"), std::string::npos) << out;
    EXPECT_NE(out.find("line-acceptance: every check held"), std::string::npos) << out;
}

}  // namespace
