// The agent's permission service and sensor access against the simulated sensors module and
// sensor service.
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/services.h"
#include "testagent/devices/sensors.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Covers two services the agent relies on: the permission service it installs for itself, and the
// sensor calls that try the module first and the sensor service second. A sensor test writes the
// root's sensor list, opens, activates by type, and then reads which path was taken from
// activations.log (direct) and service.log (through the service). An empty service.log is
// therefore as much a result as a filled one. The sensors are closed after each test, while its
// root still exists.
class SensorsTest : public ::testing::Test {
  protected:
    void TearDown() override { sensorClose(); }
    std::string activations() const { return root.read("/sim/sensors/activations.log"); }
    std::string service_log() const { return root.read("/sim/sensors/service.log"); }
    TempRoot root;
};

TEST_F(SensorsTest, PermissionServiceIsInstalledOnceAndGrantsOnlyTheAgent) {
    permInstallService("android.permission.RECORD_AUDIO");
    auto binder = android::defaultServiceManager()->checkService("permission");
    ASSERT_NE(binder, nullptr);
    auto controller = android::IPermissionController::asInterface(binder);
    // The process id decides, not the user id: this process is granted as uid 1000, while the next
    // pid is refused even as uid 0.
    EXPECT_TRUE(controller->checkPermission("android.permission.RECORD_AUDIO", getpid(), 1000));
    EXPECT_FALSE(controller->checkPermission("android.permission.RECORD_AUDIO", getpid() + 1, 0));
    std::string log = root.log();
    EXPECT_NE(log.find("checkPermission: pid = " + std::to_string(getpid()) + ", uid = 1000"),
              std::string::npos);
    EXPECT_NE(log.find("checkPermission: pid = " + std::to_string(getpid() + 1) + ", uid = 0"),
              std::string::npos);

    // The service is already there, so the second install changes nothing: the log count stays at
    // 1 and the lookup gives the same binder.
    permInstallService(nullptr);
    EXPECT_EQ(count_of(root.log(), "!! permission service is null !!"), 1);
    EXPECT_EQ(android::defaultServiceManager()->checkService("permission"), binder);
}

TEST_F(SensorsTest, ExistingPermissionServiceOfAnotherProcessIsLeftAlone) {
    // Two pipes keep the processes in step: ready tells the parent that the child has installed
    // its service, and done holds the child alive until the parent has finished checking. Without
    // the second, the service's owner could be gone before the parent looks.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    // The child leaves by _exit, so it neither carries on into the parent's half of the test nor
    // runs the test program's exit handlers.
    if (child == 0) {
        permInstallService(nullptr);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    permInstallService(nullptr);
    EXPECT_EQ(count_of(root.log(), "!! permission service is null !!"), 1) << "the child's only";
    // The registered process is still the child, so the parent's install did not take the service
    // over.
    EXPECT_EQ(root.read("/sim/binder/permission"), std::to_string(child) + "\n");
    ASSERT_EQ(write(done[1], &c, 1), 1);
    waitpid(child, nullptr, 0);
}

TEST_F(SensorsTest, OpenListsTheSensorsAndActivatesTheFirstOfAType) {
    // Tab-separated fields: the first is the handle, the second the type, and the fourth and fifth
    // the statuses that direct activation and the service will return. Two entries share type 1,
    // so the choice between them can be seen by handle, 3 or 4.
    root.write("/sim/sensors/list",
               "3\t1\t1\t0\t0\tFirst accelerometer\tQuorvin\n"
               "4\t1\t1\t0\t0\tSecond accelerometer\tQuorvin\n"
               "5\t8\t1\t0\t0\tProximity\tQuorvin\n");
    ASSERT_EQ(sensorOpen(), 0);
    std::string log = root.log();
    EXPECT_NE(log.find("sensorOpen(): sensorservice exist."), std::string::npos);
    EXPECT_NE(log.find("sensorOpen(): sensor count = 3"), std::string::npos);
    EXPECT_NE(log.find("sensor[1]: name = Second accelerometer, type = 1"), std::string::npos);
    EXPECT_EQ(sensorOpen(), 0);
    EXPECT_NE(root.log().find("sensorOpen(): already init!"), std::string::npos);

    EXPECT_EQ(sensorActivate(1), 0);
    // Each line is handle, on or off, and status. Activation is a check that switches the sensor
    // off again, so nothing stays on.
    EXPECT_EQ(activations(), "activate 3 1 0\nactivate 3 0 0\n") << "only the first, on then off";
    EXPECT_NE(root.log().find("Activate: type = 1, ret = 0"), std::string::npos);
    EXPECT_EQ(service_log(), "") << "direct activation worked";

    EXPECT_EQ(sensorActivate(4), -1) << "no gyroscope listed";
    // The log is the same as before the call, so an unlisted type is refused before the device is
    // reached.
    EXPECT_EQ(activations(), "activate 3 1 0\nactivate 3 0 0\n") << "the device is not touched";
}

TEST_F(SensorsTest, FailingDirectActivationGoesThroughTheService) {
    root.write("/sim/sensors/list", "0\t1\t1\t-5\t0\tAccelerometer\tQuorvin\n");
    ASSERT_EQ(sensorOpen(), 0);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(sensorActivate(1), 0);
    // The way through the service includes a wait, so the call takes at least 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
    // The switch-off is still sent after the switch-on failed with -5. The service is then told to
    // disable before it enables, and its success makes the result 0.
    EXPECT_EQ(activations(), "activate 0 1 -5\nactivate 0 0 0\n");
    EXPECT_EQ(service_log(), "disable 0 0\nenable 0 0\n");
    std::string log = root.log();
    EXPECT_NE(log.find("Activate: type = 1, ret = -5"), std::string::npos);
    EXPECT_NE(log.find("Activate: type = 1, ret = 0"), std::string::npos);

    // The service refuses too.
    root.write("/sim/sensors/list", "0\t1\t1\t-5\t-5\tAccelerometer\tQuorvin\n");
    // The new list takes effect without reopening. When both ways fail the result is -1, not the
    // -5 that either of them gave.
    EXPECT_EQ(sensorActivate(1), -1);
}

TEST_F(SensorsTest, WithoutTheServiceTheDirectStatusIsTheResult) {
    // Removed before sensorOpen(), which is where the service is looked up.
    unlink(root.host("/sim/binder/sensorservice").c_str());
    root.write("/sim/sensors/list",
               "0\t1\t1\t-5\t0\tAccelerometer\tQuorvin\n"
               "1\t2\t1\t0\t0\tCompass\tQuorvin\n"
               "-1\t5\t1\t0\t0\tLight\tQuorvin\n");
    ASSERT_EQ(sensorOpen(), 0);
    EXPECT_EQ(root.log().find("sensorservice exist"), std::string::npos);
    // With no service to fall back on, the module's own -5 reaches the caller, unlike the -1 given
    // when the service refuses as well.
    EXPECT_EQ(sensorActivate(1), -5);
    EXPECT_EQ(sensorActivate(2), 0);
    EXPECT_EQ(sensorActivate(5), -1) << "a negative handle";
    EXPECT_EQ(service_log(), "");
}

TEST_F(SensorsTest, OpenFailuresAndRepeatedClose) {
    root.write("/sim/sensors/config", "poll fail\n");
    EXPECT_EQ(sensorOpen(), -1);
    EXPECT_NE(root.log().find("sensors_open error: -19"), std::string::npos);
    // The first open failed at the poll device (-19, no such device) but kept the module, so this
    // one counts as already open. It returns 0 although activation cannot work, as the -1 below
    // shows.
    EXPECT_EQ(sensorOpen(), 0) << "the module stayed loaded";
    EXPECT_NE(root.log().find("Asserted"), std::string::npos) << "without its poll device";
    EXPECT_EQ(sensorActivate(1), -1);
    EXPECT_EQ(sensorClose(), 0);
    EXPECT_EQ(sensorClose(), 0);

    // The module is closed by now, so the next open has to look for the file again. Here the
    // lookup's own -2 is returned, where a failed poll device gave -1.
    unlink(root.host("/system/lib/hw/sensors.default.so").c_str());
    EXPECT_EQ(sensorOpen(), -2);
    EXPECT_NE(root.log().find("hw_get_module('sensors') error: -2"), std::string::npos);
    EXPECT_EQ(sensorClose(), 0);
}

}  // namespace
