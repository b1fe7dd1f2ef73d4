// The hardware modules' callback tables as the handset's 32-bit ARM sees them: a size entry and
// one pointer per callback, 4 bytes each there, so the Bluetooth table is 52 bytes and the GPS
// table 40. A 64-bit build's tables are larger, with the same entries in the same places.
#include <cstdint>
#include <gtest/gtest.h>

#include "platform/hw/bluetooth.h"
#include "platform/hw/gps.h"

namespace {

TEST(LayoutHwTables, CallbackTablesHoldOnePointerPerEntry) {
    EXPECT_EQ(sizeof(bt_callbacks_t), 13 * sizeof(void *));
    EXPECT_EQ(offsetof(bt_callbacks_t, discovery_state_changed_cb), 5 * sizeof(void *));
    EXPECT_EQ(offsetof(bt_callbacks_t, le_test_mode_cb), 12 * sizeof(void *));
    EXPECT_EQ(sizeof(GpsCallbacks), 10 * sizeof(void *));
    EXPECT_EQ(offsetof(GpsCallbacks, request_utc_time_cb), 9 * sizeof(void *));
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(sizeof(bt_callbacks_t), 52u);
    EXPECT_EQ(sizeof(GpsCallbacks), 40u);
#else
    EXPECT_GT(sizeof(bt_callbacks_t), 52u) << "a 64-bit build reports its own, larger size";
#endif
}

}  // namespace
