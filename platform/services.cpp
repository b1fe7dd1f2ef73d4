// Service manager, permission controller and sensor service client, shared by both builds: see
// services.h.
//
// A service record is "binder/NAME" in the platform's state folder, holding the owner's pid. The
// owner keeps the record open with a shared flock for the rest of its life; a reader that can take
// the lock exclusively knows the owner has ended (locks die with their process, also across PID
// namespaces, where pids would mislead) and drops the record. pid 0 marks a system service of
// the simulated handset, which lives as long as the root.
#include "platform/services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/backend.h"
#include "platform/hw/sensor_list.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace android {

namespace {

const char kTag[] = "ServiceManager";
constexpr size_t kMaxName = 96;

struct LocalService {
    sp<IBinder> binder;
    int lock_fd;  // held open (shared lock) while this process owns the record
};

std::mutex s_lock;
std::map<std::string, LocalService> s_local;

// Service names become file names: no separators, no dot files, printable ASCII only.
bool valid_name(const char *name) {
    if (!name || !*name || name[0] == '.' || strlen(name) > kMaxName) return false;
    for (const char *p = name; *p; p++)
        if (*p <= ' ' || *p > '~' || *p == '/') return false;
    return true;
}

std::string binder_dir() {
    return platform_state_path("binder");
}

std::string record_path(const char *name) {
    return binder_dir() + "/" + name;
}

struct Record {
    bool present = false;
    bool alive = false;
    long pid = -1;
};

Record read_record(const char *name) {
    Record r;
    std::string host = handset_path(record_path(name));
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    char text[32] = {0};
    ssize_t n = read(fd, text, sizeof text - 1);
    r.present = true;
    r.pid = n > 0 ? strtol(text, nullptr, 10) : -1;
    if (r.pid == 0) {
        r.alive = true;
    } else if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: the owner has ended.
        flock(fd, LOCK_UN);
        r.alive = false;
    } else {
        r.alive = true;
    }
    close(fd);
    return r;
}

// A service object of another process. The only service the agent reaches this way is a
// permission controller that another agent process registered; like ours, it grants only the
// process that owns it.
class BpBinder : public IBinder {
  public:
    BpBinder(std::string name, long pid) : name_(std::move(name)), pid_(pid) {}
    bool isLocal() const override { return false; }
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply) override {
        Record r = read_record(name_.c_str());
        if (!r.present || !r.alive || r.pid != pid_) return DEAD_OBJECT;
        if (name_ != "permission") return UNKNOWN_TRANSACTION;
        if (code != IPermissionController::CHECK_PERMISSION_TRANSACTION) return UNKNOWN_TRANSACTION;
        data.setDataPosition(0);
        if (data.readString() != IPermissionController::descriptor) return PERMISSION_DENIED;
        data.readString();
        int32_t pid = data.readInt32();
        if (reply) reply->writeInt32(pid == pid_ ? 1 : 0);
        return OK;
    }

  private:
    std::string name_;
    long pid_;
};

class BpPermissionController : public IPermissionController {
  public:
    explicit BpPermissionController(sp<IBinder> remote) : remote_(std::move(remote)) {}
    bool checkPermission(const char *permission, int32_t pid, int32_t uid) override {
        Parcel data, reply;
        data.writeString(descriptor);
        data.writeString(permission);
        data.writeInt32(pid);
        data.writeInt32(uid);
        if (remote_->transact(CHECK_PERMISSION_TRANSACTION, data, &reply) != OK) return false;
        return reply.readInt32() != 0;
    }

  private:
    sp<IBinder> remote_;
};

}  // namespace

// --- Parcel ---

void Parcel::writeInt32(int32_t value) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&value);
    data_.insert(data_.end(), p, p + sizeof value);
}

void Parcel::writeString(const char *text) {
    if (!text) text = "";
    size_t n = strlen(text);
    writeInt32((int32_t)n);
    data_.insert(data_.end(), text, text + n);
}

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    if (pos_ + sizeof value > data_.size()) return 0;
    memcpy(&value, &data_[pos_], sizeof value);
    pos_ += sizeof value;
    return value;
}

std::string Parcel::readString() const {
    int32_t n = readInt32();
    if (n <= 0 || pos_ + (size_t)n > data_.size()) return std::string();
    std::string text(reinterpret_cast<const char *>(&data_[pos_]), (size_t)n);
    pos_ += (size_t)n;
    return text;
}

// --- Service manager ---

sp<IServiceManager> defaultServiceManager() {
    static sp<IServiceManager> s_manager = std::make_shared<IServiceManager>();
    return s_manager;
}

sp<IBinder> IServiceManager::checkService(const char *name) {
    if (!valid_name(name)) return nullptr;
    std::lock_guard<std::mutex> guard(s_lock);
    Record r = read_record(name);
    auto local = s_local.find(name);
    if (r.present && r.alive && r.pid == (long)getpid() && local != s_local.end())
        return local->second.binder;
    if (local != s_local.end()) {
        // The record is no longer ours (the root was rebuilt or taken over): forget our copy.
        close(local->second.lock_fd);
        s_local.erase(local);
    }
    if (!r.present) return nullptr;
    if (!r.alive) {
        handset_unlink(record_path(name).c_str());
        return nullptr;
    }
    return std::make_shared<BpBinder>(name, r.pid);
}

status_t IServiceManager::addService(const char *name, const sp<IBinder> &service,
                                     bool allowIsolated) {
    (void)allowIsolated;  // the simulated handset runs no isolated processes
    if (!valid_name(name) || !service || !service->isLocal()) return BAD_VALUE;
    std::lock_guard<std::mutex> guard(s_lock);
    Record r = read_record(name);
    if (r.present && r.alive && r.pid != (long)getpid()) return -EEXIST;

    handset_mkdir(platform_state_dir(), 0755);
    handset_mkdir(binder_dir().c_str(), 0755);
    std::string host = handset_path(record_path(name));
    // A fresh file, so a stale owner's lock (if any) can never cover the new record.
    std::string tmp = host + ".new";
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return -errno;
    flock(fd.get(), LOCK_SH);
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (write(fd.get(), text, (size_t)n) != n || rename(tmp.c_str(), host.c_str()) != 0) {
        int err = errno ? errno : EIO;
        fd.reset();
        unlink(tmp.c_str());
        return -err;
    }
    auto old = s_local.find(name);
    if (old != s_local.end()) close(old->second.lock_fd);
    s_local[name] = LocalService{service, fd.release()};
    android_log_print(ANDROID_LOG_INFO, kTag, "add_service('%s') by pid %d", name, (int)getpid());
    return OK;
}

std::vector<std::string> IServiceManager::listServices() {
    std::vector<std::string> names;
    UniqueDir dir(handset_opendir(binder_dir().c_str()));
    if (!dir.valid()) return names;
    while (dirent *e = readdir(dir.get())) {
        if (!valid_name(e->d_name) || strstr(e->d_name, ".new")) continue;
        Record r = read_record(e->d_name);
        if (r.present && r.alive) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- Permission controller ---

const char *const IPermissionController::descriptor = "android.os.IPermissionController";

sp<IPermissionController> IPermissionController::asInterface(const sp<IBinder> &binder) {
    if (!binder) return nullptr;
    if (binder->isLocal()) {
        auto local = std::dynamic_pointer_cast<IPermissionController>(binder);
        if (local) return local;
    }
    return std::make_shared<BpPermissionController>(binder);
}

status_t BnPermissionController::onTransact(uint32_t code, const Parcel &data, Parcel *reply) {
    if (code != CHECK_PERMISSION_TRANSACTION) return UNKNOWN_TRANSACTION;
    data.setDataPosition(0);
    if (data.readString() != descriptor) return PERMISSION_DENIED;
    std::string permission = data.readString();
    int32_t pid = data.readInt32();
    int32_t uid = data.readInt32();
    bool granted = checkPermission(permission.c_str(), pid, uid);
    if (reply) reply->writeInt32(granted ? 1 : 0);
    return OK;
}

bool checkCallingPermission(const char *permission) {
    sp<IBinder> binder = defaultServiceManager()->checkService("permission");
    bool granted = false;
    if (binder) {
        // Through a transaction, as the media server would call it, also for a local object.
        Parcel data, reply;
        data.writeString(IPermissionController::descriptor);
        data.writeString(permission);
        data.writeInt32((int32_t)getpid());
        data.writeInt32((int32_t)getuid());
        granted = binder->transact(IPermissionController::CHECK_PERMISSION_TRANSACTION, data,
                                   &reply) == OK &&
                  reply.readInt32() != 0;
    }
    if (!granted)
        android_log_print(ANDROID_LOG_ERROR, "PermissionCache",
                          "Permission Denial: can't use %s pid=%d, uid=%d%s", permission,
                          (int)getpid(), (int)getuid(), binder ? "" : " (no permission service)");
    return granted;
}

// --- Sensor service ---

namespace {

struct SensorServiceState {
    std::mutex lock;
    Sensor sensors[SENSOR_LIST_MAX];
    const Sensor *pointers[SENSOR_LIST_MAX];
    int service_status[SENSOR_LIST_MAX];
    int count = 0;
};

SensorServiceState &sensor_state() {
    static SensorServiceState s;
    return s;
}

static_assert(sizeof(Sensor::name) == sizeof(SensorListEntry::name) &&
                  sizeof(Sensor::vendor) == sizeof(SensorListEntry::vendor),
              "a sensor's name and vendor are copied whole from the list");

// The service's sensors are those of the list in the state folder (platform/hw/sensor_list.h).
void load_sensors(SensorServiceState &s) {
    s.count = 0;
    FILE *f = handset_fopen(platform_state_path("sensors/list").c_str(), "r");
    if (!f) return;
    SensorListEntry entries[SENSOR_LIST_MAX];
    int count = sensor_list_read(f, entries, SENSOR_LIST_MAX);
    fclose(f);
    for (; s.count < count; s.count++) {
        const SensorListEntry &e = entries[s.count];
        Sensor &sensor = s.sensors[s.count];
        memset(&sensor, 0, sizeof sensor);
        sensor.handle = e.handle;
        sensor.type = e.type;
        sensor.version = e.version;
        memcpy(sensor.name, e.name, sizeof sensor.name);
        memcpy(sensor.vendor, e.vendor, sizeof sensor.vendor);
        s.service_status[s.count] = e.service_status;
        s.pointers[s.count] = &sensor;
    }
}

bool service_registered() {
    return defaultServiceManager()->checkService("sensorservice") != nullptr;
}

status_t queue_request(const Sensor *sensor, bool enable) {
    if (!sensor) return BAD_VALUE;
    if (!service_registered()) return NO_INIT;
    SensorServiceState &s = sensor_state();
    status_t status = NAME_NOT_FOUND;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        load_sensors(s);
        for (int i = 0; i < s.count; i++)
            if (s.sensors[i].handle == sensor->handle) status = enable ? s.service_status[i] : OK;
    }
    sensor_queue_recorded(enable, sensor->handle, status);
    return status;
}

}  // namespace

status_t SensorEventQueue::enableSensor(const Sensor *sensor) const {
    return queue_request(sensor, true);
}

status_t SensorEventQueue::disableSensor(const Sensor *sensor) const {
    return queue_request(sensor, false);
}

SensorManager &SensorManager::getInstance() {
    static SensorManager s_manager;
    return s_manager;
}

ssize_t SensorManager::getSensorList(Sensor const *const **list) {
    SensorServiceState &s = sensor_state();
    std::lock_guard<std::mutex> guard(s.lock);
    load_sensors(s);
    if (list) *list = s.pointers;
    return s.count;
}

Sensor const *SensorManager::getDefaultSensor(int type) {
    Sensor const *const *list = nullptr;
    ssize_t count = getSensorList(&list);
    for (ssize_t i = 0; i < count; i++)
        if (list[i]->type == type) return list[i];
    return nullptr;
}

sp<SensorEventQueue> SensorManager::createEventQueue() {
    if (!service_registered()) return nullptr;
    return std::make_shared<SensorEventQueue>();
}

}  // namespace android
