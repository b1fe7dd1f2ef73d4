// The power-off row in a fresh root: the emulated power-off leaves the simulated handset off
// and ends the program at once; a refused power-off returns so the root menu comes back.
// Each runs in a child process, since a successful power-off ends the process.
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/core/menus.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

TEST(MenuPowerOffTest, PowerOffEndsTheProgramWithTheHandsetOff) {
    TempRoot root;
    EXPECT_EXIT(
        {
            menu_power_off();
            _exit(3);  // it returned
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(root.read("/sim/power/state"), "off\n");
}

TEST(MenuPowerOffTest, RefusedPowerOffReturnsToTheMenu) {
    TempRoot root;
    // The power state cannot be recorded, so the emulated kernel refuses.
    remove_tree(root.host("/sim/power"));
    root.write("/sim/power", "not a folder");
    EXPECT_EXIT(_exit(menu_power_off() == 0 ? 42 : 1), ::testing::ExitedWithCode(42), "");
    EXPECT_NE(root.log().find("[menu_power_off] power off failed"), std::string::npos);
}

}  // namespace
