// Keypad access: finding the keypad among the event devices, the input thread's batches, the
// key expiring after an empty wait, and a quick, clean close.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testagent/devices/driver.h"
#include "testagent/devices/input.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Fixture for the keypad thread. Keys go in as raw records and come out through inputKPDGetKeyInfo
// once the thread has read them, so tests poll for the result. The wait time is set by a call and
// not held in the fixture, so TearDown puts it back to 2000 ms.
class KeypadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drvSetRetryPause(1);
        // Short enough for a key to expire well inside the 2000 ms that the tests allow for it.
        inputSetWaitMs(200);
        // 115 is the code of KEY_VOLUMEUP, the key most tests press; they expect this number back
        // in `gio`.
        root.write("/sim/dev/autotst/kpd-115", "291\n");  // GPIO 0x0123
    }
    void TearDown() override {
        inputClose();
        inputReset();
        inputSetWaitMs(2000);
    }
    // Writes raw bytes in one write, one batch for each reader of the event device: into each
    // reader FIFO of a fanned-out device, else into the node itself.
    void send(const void *bytes, size_t len, const std::string &node = "/dev/input/event0") {
        std::vector<std::string> targets = event_readers(root, node);
        if (targets.empty()) targets.push_back(root.host(node));
        write_each(targets, bytes, len);
    }
    // All records go out in one write, so that the thread can read them as one batch.
    void send(const std::vector<InputEvent> &records) {
        send(records.data(), records.size() * sizeof(InputEvent));
    }
    // Gives only the key, 0xFFFF when there is none, and drops the position.
    uint16_t last_key() {
        KpdKeyInfo info;
        return inputKPDGetKeyInfo(&info);
    }
    // Replaces the root's event devices with FIFOs of these names.
    void make_devices(const std::vector<std::string> &names) {
        // Removes event0 to event9 first: the scan ends at the first missing node, so a leftover
        // one would change where it stops.
        for (char c = '0'; c <= '9'; c++)
            unlink(root.host(std::string("/dev/input/event") + c).c_str());
        for (size_t i = 0; i < names.size(); i++) {
            // The place in `names` becomes the event number, and so the order in which the scan
            // meets the devices.
            std::string node = "/dev/input/event" + std::to_string(i);
            ASSERT_EQ(mkfifo(root.host(node).c_str(), 0600), 0);
            mkdir(root.host("/sim" + node).c_str(), 0755);
            root.write("/sim" + node + "/name", names[i] + "\n");
        }
    }
    TempRoot root;
};

TEST_F(KeypadTest, ScanRejectsOtherDevicesByNameAndStopsAtTheKeypad) {
    // With the keypad in the middle, event0 must be rejected by name and event2 must not be looked
    // at.
    make_devices({"focaltech_ts", "quorvin-keypad", "headset-keyboard"});
    ASSERT_EQ(inputOpen(), 0);
    std::string log = root.log();
    EXPECT_NE(
        log.find("openInputDev(): input evt name = /dev/input/event0, dev name = focaltech_ts"),
        std::string::npos);
    EXPECT_NE(log.find("open '/dev/input/event1' OK"), std::string::npos);
    EXPECT_EQ(log.find("/dev/input/event2"), std::string::npos) << "the scan stopped";
    EXPECT_EQ(drvOpenCount(), 1) << "the open holds a driver reference";
    inputClose();
    EXPECT_EQ(drvOpenCount(), 0);
}

TEST_F(KeypadTest, ScanStopsAtTheFirstMissingNode) {
    // None of the four names is the keypad's, though two come close. They fill event0 to event3,
    // so event4 is the first node missing.
    make_devices({"focaltech_ts", "headset-keyboard", "gpio-keys", "touch-2"});
    EXPECT_EQ(inputOpen(), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("openInputDev(): stat '/dev/input/event4' error!"), std::string::npos);
    EXPECT_EQ(log.find("/dev/input/event5"), std::string::npos);
    EXPECT_NE(log.find("inputOpen(): open keypad 'quorvin-keypad' fail!"), std::string::npos);
    // A failed open must not keep a driver reference, or the count would never return to 0.
    EXPECT_EQ(drvOpenCount(), 0);
}

TEST_F(KeypadTest, NoKeyBeforeAnyPress) {
    KpdKeyInfo info;
    EXPECT_EQ(inputKPDWaitKeyPress(&info, 10), -1) << "not open";
    EXPECT_NE(root.log().find("keypad 'quorvin-keypad' unopened!"), std::string::npos);
    ASSERT_EQ(inputOpen(), 0);
    // 0xFFFF means no key, both as the result and in `key`.
    EXPECT_EQ(inputKPDGetKeyInfo(&info), 0xFFFF);
    EXPECT_EQ(info.key, 0xFFFF);
}

TEST_F(KeypadTest, PressWithSyncGivesTheKeyAndItsPosition) {
    ASSERT_EQ(inputOpen(), 0);
    send({key_event(KEY_VOLUMEUP, 1), syn_event()});  // 32 bytes
    ASSERT_TRUE(wait_until([&] { return last_key() == KEY_VOLUMEUP; }, 2000));
    KpdKeyInfo info;
    // The key may expire between the poll above and this second read, so only the position, which
    // outlasts the key, is checked from it.
    inputKPDGetKeyInfo(&info);
    EXPECT_EQ(info.row, 1);
    EXPECT_EQ(info.col, 0);
    EXPECT_EQ(info.gio, 0x0123);
    EXPECT_NE(root.log().find("KPD: key = 115"), std::string::npos);
}

TEST_F(KeypadTest, ReadThatIsNotWholeRecordsIsRefused) {
    ASSERT_EQ(inputOpen(), 0);
    // Records are 16 bytes, so 40 bytes are two and a half. The first one is a valid press, which
    // shows that the whole read is refused and not just its broken end.
    std::vector<uint8_t> bytes(40, 0);
    InputEvent press = key_event(KEY_VOLUMEUP, 1);
    memcpy(bytes.data(), &press, sizeof press);
    send(bytes.data(), bytes.size());
    ASSERT_TRUE(root.wait_for_log("could not get event (wrong size: 40)", 2000));
    EXPECT_EQ(last_key(), 0xFFFF);
}

TEST_F(KeypadTest, LaterKeyRecordsOfABatchWin) {
    ASSERT_EQ(inputOpen(), 0);
    // Volume down, then volume up pressed and released. The last key record decides, and as it is
    // a release, the test also shows that a release does not clear the key.
    send({key_event(KEY_VOLUMEDOWN, 1), syn_event(), key_event(KEY_VOLUMEUP, 1), syn_event(),
          key_event(KEY_VOLUMEUP, 0), syn_event()});
    ASSERT_TRUE(wait_until([&] { return last_key() == KEY_VOLUMEUP; }, 2000));
    KpdKeyInfo info;
    inputKPDGetKeyInfo(&info);
    EXPECT_EQ(info.row, 1) << "the position of 115";
    EXPECT_EQ(info.gio, 0x0123);
}

TEST_F(KeypadTest, KeyExpiresAfterTheNextEmptyWait) {
    ASSERT_EQ(inputOpen(), 0);
    send({key_event(KEY_VOLUMEUP, 1), syn_event()});
    ASSERT_TRUE(wait_until([&] { return last_key() == KEY_VOLUMEUP; }, 2000));
    // Nothing more is sent, so the key goes away through the 200 ms wait that ends empty.
    ASSERT_TRUE(wait_until([&] { return last_key() == 0xFFFF; }, 2000));
    KpdKeyInfo info;
    inputKPDGetKeyInfo(&info);
    EXPECT_EQ(info.row, 1) << "the position stays";
    EXPECT_EQ(info.gio, 0x0123);
    EXPECT_NE(root.log().find("poll timeout (200 ms)"), std::string::npos);
}

TEST_F(KeypadTest, CloseEndsTheThreadAtOnce) {
    // The wait is made longer than the 1000 ms allowed for the close below, so a close that merely
    // sat out the thread's wait could fail the test.
    inputSetWaitMs(2000);
    ASSERT_EQ(inputOpen(), 0);
    // Makes sure that the close meets a running thread and not one still starting.
    ASSERT_TRUE(root.wait_for_log("inputThread ++", 2000));
    auto begin = std::chrono::steady_clock::now();
    inputClose();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    std::string log = root.log();
    EXPECT_NE(log.find("inputThread --"), std::string::npos);
    EXPECT_EQ(log.find("wait thread exit timeout"), std::string::npos);
    EXPECT_EQ(drvOpenCount(), 0);
    // Open again: a fresh thread, and keys arrive as before.
    inputSetWaitMs(200);
    ASSERT_EQ(inputOpen(), 0);
    send({key_event(KEY_VOLUMEUP, 1), syn_event()});
    EXPECT_TRUE(wait_until([&] { return last_key() == KEY_VOLUMEUP; }, 2000));
}

// Takes one pipe through the three results: -1 while it is empty, 0 with a byte waiting, -2 once
// the writer is gone.
TEST(PollInputDevTest, ReadableTimedOutAndHungUp) {
    TempRoot root;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(pollInputDev(fds[0], 10), -1);
    EXPECT_NE(root.log().find("pollInputDev(): poll timeout (10 ms)"), std::string::npos);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(pollInputDev(fds[0], 10), 0);
    char c;
    // The byte must be taken out first; left in the pipe, it would keep the pipe readable after
    // the hang-up and the last case would not be reached.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[1]);
    EXPECT_EQ(pollInputDev(fds[0], 10), -2) << "hung up, not readable";
    close(fds[0]);
}

}  // namespace
