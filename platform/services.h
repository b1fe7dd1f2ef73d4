// Platform services as the agent sees them: the service manager, the permission controller and
// the sensor service client, as the platform's own services provide them.
//
// The service manager is shared through the platform's state folder ("/data/platform" on a
// handset, the root's "sim" in a host build): a service added by one process is a record
// "binder/NAME" there that every later process of the handset finds. The record names the
// owner's pid ("0" for a system service the handset itself provides) and is held under a lock
// for as long as the owner lives, so a record left by a process that has ended is recognised as
// stale and dropped, as the binder driver drops a dead service. Objects added in this process
// are served in process; a service of another process is reached through a proxy.
//
// Platform services consult the "permission" service before they serve a caller
// (`checkCallingPermission`); without it they refuse, as the media server does while the
// framework is stopped.
//
// The sensor service reads its sensors from "sensors/list" of the state folder (in a host build
// written from the scenario); a host build records every enable and disable on an event queue
// in the root's "sim/sensors/service.log".
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace android {

template <typename T>
using sp = std::shared_ptr<T>;

typedef int32_t status_t;
enum {
    OK = 0,
    NO_ERROR = 0,
    PERMISSION_DENIED = -EPERM,
    NAME_NOT_FOUND = -ENOENT,
    NO_MEMORY = -ENOMEM,
    BAD_VALUE = -EINVAL,
    NO_INIT = -ENODEV,
    WOULD_BLOCK = -EWOULDBLOCK,
    TIMED_OUT = -ETIMEDOUT,
    DEAD_OBJECT = -EPIPE,
    INVALID_OPERATION = -ENOSYS,
    UNKNOWN_TRANSACTION = -EBADMSG,
};

// The flat data of one transaction: 32-bit integers and strings, read back in the order written.
class Parcel {
  public:
    void writeInt32(int32_t value);
    void writeString(const char *text);
    // Reads past the end give 0 and "".
    int32_t readInt32() const;
    std::string readString() const;
    void setDataPosition(size_t position) const { pos_ = position; }

  private:
    std::vector<uint8_t> data_;
    mutable size_t pos_ = 0;
};

class IBinder {
  public:
    virtual ~IBinder() = default;
    virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply) = 0;
    // True for an object of this process (a BBinder), false for a proxy of another's.
    virtual bool isLocal() const = 0;
};

// The server side of a service object: transactions go to onTransact.
class BBinder : public IBinder {
  public:
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply) override {
        return onTransact(code, data, reply);
    }
    bool isLocal() const override { return true; }

  protected:
    virtual status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply) = 0;
};

class IServiceManager {
  public:
    // The service registered under `name`, or an empty reference; never waits.
    sp<IBinder> checkService(const char *name);
    // Registers `service` (an object of this process) under `name`, replacing a stale record.
    // Returns OK, BAD_VALUE for an unusable name or object, -EEXIST when another live process
    // holds the name, or -errno when the record cannot be written.
    status_t addService(const char *name, const sp<IBinder> &service, bool allowIsolated = false);
    // Names of the live services, sorted.
    std::vector<std::string> listServices();
};

sp<IServiceManager> defaultServiceManager();

class IPermissionController {
  public:
    enum { CHECK_PERMISSION_TRANSACTION = 1 };
    static const char *const descriptor;

    virtual ~IPermissionController() = default;
    virtual bool checkPermission(const char *permission, int32_t pid, int32_t uid) = 0;
    // The interface of a binder: the object itself when local, a proxy otherwise.
    static sp<IPermissionController> asInterface(const sp<IBinder> &binder);
};

// Server side of IPermissionController: decodes a check request and calls checkPermission.
class BnPermissionController : public BBinder, public IPermissionController {
  protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply) override;
};

// What a platform service asks before it serves this process: whether the "permission" service
// grants `permission` to the caller. False when no permission service is registered. Refusals
// are logged.
bool checkCallingPermission(const char *permission);

// One sensor as the sensor service lists it.
struct Sensor {
    char name[64];
    char vendor[64];
    int32_t version;
    int32_t handle;
    int32_t type;
};

class SensorEventQueue {
  public:
    // OK, or NO_INIT when the sensor service is gone, or the service's refusal.
    status_t enableSensor(const Sensor *sensor) const;
    status_t disableSensor(const Sensor *sensor) const;
};

class SensorManager {
  public:
    static SensorManager &getInstance();
    // The sensors of the service (read again from the root at each call); the count.
    ssize_t getSensorList(Sensor const *const **list);
    // The first sensor of `type`, or nullptr.
    Sensor const *getDefaultSensor(int type);
    // A new event queue, or an empty reference when the service is not registered.
    sp<SensorEventQueue> createEventQueue();

  private:
    SensorManager() = default;
};

}  // namespace android
