// The service manager shared through the root, the permission check the platform services make,
// and the sensor service client against the simulated handset's sensor list.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/services.h"
#include "tests/support/temp_root.h"

using namespace android;

namespace {

// Grants what `grant` says and remembers the last request.
class FakeController : public BnPermissionController {
  public:
    explicit FakeController(bool grant) : grant_(grant) {}
    bool checkPermission(const char *permission, int32_t pid, int32_t uid) override {
        last_permission = permission;
        last_pid = pid;
        last_uid = uid;
        return grant_;
    }
    std::string last_permission;
    // No process or user has the id -1, so these values show that no request has arrived yet.
    int32_t last_pid = -1, last_uid = -1;

  private:
    bool grant_;
};

// A child process that registers a permission controller and lives until released.
class OtherProcess {
  public:
    // Two pipes keep the processes in step: the child reports y or n once it has tried to
    // register, then blocks until the parent writes a byte. If a pipe cannot be made, registered
    // stays false and pid_ stays -1, so end() has nothing to do.
    OtherProcess() {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Each side closes the ends it does not use. With its own copy of the write end open,
            // the child would never see end of file if the parent died, and would wait for ever.
            close(to_child_[1]);
            close(from_child_[0]);
            status_t st = defaultServiceManager()->addService(
                "permission", std::make_shared<FakeController>(true));
            char ok = st == OK ? 'y' : 'n';
            if (write(from_child_[1], &ok, 1) != 1) _exit(2);
            char c;
            // End of file gives 0, not an error, so the child also leaves when the parent is gone.
            // It leaves by _exit so that it does not go on to run the parent's tests or exit
            // handlers.
            if (read(to_child_[0], &c, 1) < 0) _exit(3);
            _exit(0);
        }
        close(to_child_[0]);
        close(from_child_[1]);
        char ok = 0;
        // Blocks until the child has answered, so the service is in place when the constructor
        // returns. A child that dies early, or a failed fork, gives end of file and leaves this
        // false.
        registered = read(from_child_[0], &ok, 1) == 1 && ok == 'y';
    }
    // Releases the child and reaps it; until waitpid returns, its pid could still exist as a
    // zombie. Resetting pid_ makes a second call, such as the destructor's after an explicit
    // end(), do nothing.
    void end() {
        if (pid_ <= 0) return;
        char c = 'x';
        if (write(to_child_[1], &c, 1) != 1) {
        }
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~OtherProcess() { end(); }
    pid_t pid() const { return pid_; }
    bool registered = false;

  private:
    int to_child_[2] = {-1, -1}, from_child_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(ServiceManagerTest, LocalServiceIsFoundAndRecordedWithOurPid) {
    TempRoot root;
    auto sm = defaultServiceManager();
    EXPECT_EQ(sm->checkService("permission"), nullptr);
    auto controller = std::make_shared<FakeController>(true);
    ASSERT_EQ(sm->addService("permission", controller), OK);
    sp<IBinder> found = sm->checkService("permission");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isLocal());
    // A local service comes back as the very object that was registered, not as a proxy for it.
    // The cast gives both sides the same interface pointer type.
    EXPECT_EQ(IPermissionController::asInterface(found).get(),
              static_cast<IPermissionController *>(controller.get()));
    EXPECT_EQ(root.read("/sim/binder/permission"), std::to_string(getpid()) + "\n");
    auto names = sm->listServices();
    EXPECT_NE(std::find(names.begin(), names.end(), "permission"), names.end());
}

TEST(ServiceManagerTest, UnusableNamesAndObjectsAreRefused) {
    TempRoot root;
    auto sm = defaultServiceManager();
    auto controller = std::make_shared<FakeController>(true);
    // A service's name is also the name of its record under /sim/binder, so names that are empty,
    // hidden or hold a slash or a space are refused on adding and on lookup alike.
    for (const char *name : {"", "../escape", "a/b", ".hidden", "with space"}) {
        EXPECT_EQ(sm->addService(name, controller), BAD_VALUE) << name;
        EXPECT_EQ(sm->checkService(name), nullptr) << name;
    }
    EXPECT_EQ(sm->addService("permission", nullptr), BAD_VALUE);
}

TEST(ServiceManagerTest, AnotherProcessesServiceIsSeenUntilItEnds) {
    TempRoot root;
    // Made after the root, so the forked child inherits the same HANDSET_ROOT, and destroyed
    // before it, so the child ends while the root still exists.
    OtherProcess other;
    ASSERT_TRUE(other.registered);
    auto sm = defaultServiceManager();
    sp<IBinder> remote = sm->checkService("permission");
    ASSERT_NE(remote, nullptr);
    EXPECT_FALSE(remote->isLocal());
    // Its controller grants its own process only.
    auto controller = IPermissionController::asInterface(remote);
    EXPECT_TRUE(controller->checkPermission("android.permission.RECORD_AUDIO", other.pid(), 0));
    EXPECT_FALSE(controller->checkPermission("android.permission.RECORD_AUDIO", getpid(), 0));
    // This asks about our own process, which the other process's controller does not grant,
    // although the FakeController over there was made to grant everything.
    EXPECT_FALSE(checkCallingPermission("android.permission.RECORD_AUDIO"));
    // A live owner keeps the name.
    EXPECT_EQ(sm->addService("permission", std::make_shared<FakeController>(true)), -EEXIST);

    other.end();
    // The lookup itself finds that the owner is gone and clears the record, which is why the file
    // then reads as empty and the name can be taken again.
    EXPECT_EQ(sm->checkService("permission"), nullptr) << "a dead owner's record is stale";
    EXPECT_EQ(root.read("/sim/binder/permission"), "");
    EXPECT_EQ(sm->addService("permission", std::make_shared<FakeController>(true)), OK);
}

TEST(ServiceManagerTest, SystemServicesOfTheRootAreAlwaysAlive) {
    TempRoot root;
    // A record with pid 0 names no owning process, so it counts as alive, yet the object found is
    // still a remote one.
    root.write("/sim/binder/media.player", "0\n");
    sp<IBinder> found = defaultServiceManager()->checkService("media.player");
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->isLocal());
}

TEST(PermissionCheckTest, PlatformServicesAskThePermissionServiceThroughATransaction) {
    TempRoot root;
    // With no permission service registered the answer is a denial, and it is logged.
    EXPECT_FALSE(checkCallingPermission("android.permission.RECORD_AUDIO"));
    EXPECT_NE(root.log().find("Permission Denial: can't use android.permission.RECORD_AUDIO"),
              std::string::npos);

    auto refusing = std::make_shared<FakeController>(false);
    ASSERT_EQ(defaultServiceManager()->addService("permission", refusing), OK);
    EXPECT_FALSE(checkCallingPermission("android.permission.RECORD_AUDIO"));
    EXPECT_EQ(refusing->last_permission, "android.permission.RECORD_AUDIO");
    EXPECT_EQ(refusing->last_pid, getpid());
    EXPECT_EQ(refusing->last_uid, (int32_t)getuid());

    // The same process may register the name again, and the new controller replaces the refusing
    // one; only another live process gets -EEXIST.
    ASSERT_EQ(
        defaultServiceManager()->addService("permission", std::make_shared<FakeController>(true)),
        OK);
    EXPECT_TRUE(checkCallingPermission("android.permission.MODIFY_AUDIO_SETTINGS"));
}

TEST(PermissionCheckTest, MalformedTransactionsAreRefused) {
    FakeController controller(true);
    Parcel data, reply;
    // The first string names the interface the caller means. A wrong one is refused before the
    // permission is looked at, so last_permission stays empty.
    data.writeString("some.other.Interface");
    data.writeString("android.permission.RECORD_AUDIO");
    data.writeInt32(getpid());
    data.writeInt32(0);
    EXPECT_EQ(
        controller.transact(IPermissionController::CHECK_PERMISSION_TRANSACTION, data, &reply),
        PERMISSION_DENIED);
    EXPECT_EQ(controller.transact(99, data, &reply), UNKNOWN_TRANSACTION);
    EXPECT_TRUE(controller.last_permission.empty());
}

TEST(SensorServiceTest, ListsTheRootsSensorsAndRecordsQueueRequests) {
    TempRoot root;
    root.write("/sim/sensors/list",
               "7\t1\t1\t-5\t0\tFirst accelerometer\tQuorvin\n"
               "8\t1\t1\t0\t0\tSecond accelerometer\tQuorvin\n"
               "9\t5\t2\t0\t-5\tLight\tQuorvin\n");
    SensorManager &manager = SensorManager::getInstance();
    Sensor const *const *list = nullptr;
    ASSERT_EQ(manager.getSensorList(&list), 3);
    EXPECT_STREQ(list[2]->name, "Light");
    EXPECT_EQ(list[2]->version, 2);

    Sensor const *accel = manager.getDefaultSensor(1);
    ASSERT_NE(accel, nullptr);
    // Handles 7 and 8 both have type 1, and the earlier line wins. No line has type 4, so that
    // lookup gives null.
    EXPECT_EQ(accel->handle, 7) << "the first of its type";
    EXPECT_EQ(manager.getDefaultSensor(4), nullptr);

    auto queue = manager.createEventQueue();
    ASSERT_NE(queue, nullptr) << "the default handset runs the sensor service";
    EXPECT_EQ(queue->disableSensor(accel), OK);
    EXPECT_EQ(queue->enableSensor(accel), OK);
    // The queue answers with the service status, the fifth column: -5 for the light sensor, handle
    // 9. Handle 7 has its -5 in the fourth column, the direct status, and so succeeds above.
    EXPECT_EQ(queue->enableSensor(manager.getDefaultSensor(5)), -5);
    EXPECT_EQ(root.read("/sim/sensors/service.log"), "disable 7 0\nenable 7 0\nenable 9 -5\n");

    root.write("/sim/binder/sensorservice", "");
    // Without its record the service counts as gone: no new queue can be made, and the queue made
    // earlier notices it on its next request.
    unlink(root.host("/sim/binder/sensorservice").c_str());
    EXPECT_EQ(manager.createEventQueue(), nullptr);
    EXPECT_EQ(queue->enableSensor(accel), NO_INIT) << "the service is gone";
}

}  // namespace
