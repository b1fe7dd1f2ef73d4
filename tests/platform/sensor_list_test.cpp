// The sensor list file that the sensors module and the sensor service both read.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/hw/sensor_list.h"

namespace {

// Feeds the text to the reader as a stream. The const_cast holds because mode "r" never writes to
// the buffer, and the stream is closed before the text can go away.
int read_list(const std::string &text, SensorListEntry *entries, int max) {
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    int n = sensor_list_read(f, entries, max);
    fclose(f);
    return n;
}

}  // namespace

TEST(SensorList, EveryColumnHasItsFieldAndShortLinesAreSkipped) {
    // The columns are handle, type, version, direct status, service status, name and an optional
    // vendor, parted by tabs.
    const std::string text =
        "0\t1\t2\t0\t-5\tQuorvin 3-axis Accelerometer\tQuorvin\n"
        "1\t5\t1\t-5\t0\tLight sensor\n"  // no vendor
        "2\t8\t1\t0\n"                    // too few fields
        "\n"
        "3\t2\t1\t-5\t-5\t" +
        std::string(80, 'n') + "\tv\n";
    SensorListEntry e[SENSOR_LIST_MAX];
    // Five lines give three entries: the four-field line and the empty one take no slot, so handle
    // 3 lands in e[2].
    ASSERT_EQ(read_list(text, e, SENSOR_LIST_MAX), 3);
    EXPECT_EQ(e[0].handle, 0);
    EXPECT_EQ(e[0].type, 1);
    EXPECT_EQ(e[0].version, 2);
    EXPECT_EQ(e[0].direct_status, 0);
    EXPECT_EQ(e[0].service_status, -5);
    EXPECT_STREQ(e[0].name, "Quorvin 3-axis Accelerometer");
    EXPECT_STREQ(e[0].vendor, "Quorvin");
    EXPECT_EQ(e[1].direct_status, -5);
    EXPECT_EQ(e[1].service_status, 0);
    EXPECT_STREQ(e[1].name, "Light sensor");
    EXPECT_STREQ(e[1].vendor, "");
    EXPECT_EQ(e[2].handle, 3);
    EXPECT_EQ(strlen(e[2].name), sizeof e[2].name - 1) << "a long name is cut, not overrun";
}

TEST(SensorList, ReadsNoMoreThanAskedFor) {
    std::string text;
    for (int i = 0; i < 5; i++) text += std::to_string(i) + "\t1\t1\t0\t0\tsensor\n";
    SensorListEntry e[3];
    // The array has room for three of the five lines, so the limit must stop the reader, which
    // keeps the first ones in order.
    EXPECT_EQ(read_list(text, e, 3), 3);
    EXPECT_EQ(e[2].handle, 2);
}
