// GPS access: see gps.h. Relies on the module's interface table (init, start, stop, cleanup)
// and on its callbacks arriving on threads it creates through create_thread_callback.
#include "testagent/devices/gps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/hw_module.h"
#include "testagent/core/agent_log.h"

namespace {

// Each group of fields has its own sharing rule: the handles stay on the main thread, the lock
// covers flags and session, and the atomics may be changed by the process thread or a receiver
// callback without it.
struct GpsState {
    // Main thread only.
    const hw_module_t *module = nullptr;  // set: open
    gps_device_t *device = nullptr;
    const GpsInterface *iface = nullptr;

    std::mutex lock;  // flags and session
    int flags = 0;
    // A thread given session 1 sees 2 after a close and 3 after a reopen, so its own number never
    // matches again.
    unsigned session = 0;  // numbers the opens (and closes)

    // The session of the process thread still running, 0 for none: the process thread id.
    std::atomic<unsigned> thread_session{0};
    // Set to zero on open, start and stop, so a count from an earlier fix is not reported as
    // current.
    std::atomic<int> sv_num{0};

    std::atomic<int> close_probes{10};
    std::atomic<int> close_probe_ms{100};
};
// Never destroyed: a process thread stuck in a slow init may outlive the program's exit.
GpsState &s_gps = *new GpsState;

// Static storage keeps the table valid for as long as the module may call through it. The entries
// are positional and must follow the field order of GpsCallbacks.
GpsCallbacks s_callbacks = {
    sizeof(GpsCallbacks),
    location_callback,
    status_callback,
    sv_status_callback,
    nmea_callback,
    set_capabilities_callback,
    acquire_wakelock_callback,
    release_wakelock_callback,
    create_thread_callback,
    request_utc_time_callback,
};

// The process thread is done; a newer session's thread keeps its mark.
void process_thread_ended(unsigned session) {
    unsigned mine = session;
    // If thread 1 ends after session 3 has stored its mark, the comparison fails and 3 stays.
    s_gps.thread_session.compare_exchange_strong(mine, 0);
}

// Adapts the module's void entry point to the signature pthread_create needs.
// create_thread_callback allocates it and the new thread deletes it.
struct ThreadStart {
    void (*start)(void *);
    void *arg;
    char name[16];  // thread names hold 15 characters
};

void *thread_trampoline(void *p) {
    ThreadStart *ts = static_cast<ThreadStart *>(p);
    pthread_setname_np(pthread_self(), ts->name);
    ts->start(ts->arg);
    delete ts;
    return nullptr;
}

}  // namespace

// gpsClose reads both values again on each pass. Zero probes means no wait.
void gpsSetCloseWait(int probes, int probe_ms) {
    s_gps.close_probes = probes;
    s_gps.close_probe_ms = probe_ms;
}

int gpsOpen() {
    if (s_gps.module) {
        DBGMSG("already init!\n");
        return 0;
    }
    s_gps.sv_num = 0;
    const hw_module_t *module = nullptr;
    int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &module);
    if (err != 0 || !module) {
        ERRMSG("error: %d\n", err);
        return -2;
    }
    hw_device_t *dev = nullptr;
    err = module->methods->open(module, GPS_HARDWARE_MODULE_ID, &dev);
    if (err != 0 || !dev) {
        ERRMSG("error: %d\n", err);
        return -2;
    }
    // The cast relies on the hardware module convention that `common`, an hw_device_t, is the
    // first member of gps_device_t.
    auto *device = reinterpret_cast<gps_device_t *>(dev);
    const GpsInterface *iface = device->get_gps_interface(device);
    if (!iface) {
        ERRMSG("error: %d\n", 0);
        // The device is already open here and not yet stored, so this is the last chance to close
        // it.
        if (dev->close) dev->close(dev);
        return -2;
    }
    unsigned session;
    {
        std::lock_guard<std::mutex> guard(s_gps.lock);
        // Assigned, not or-ed, so no request bit from before this open survives.
        s_gps.flags = GPS_INIT_PENDING;
        session = ++s_gps.session;
    }
    // Stored only after every step has succeeded: a failed open leaves `module` null and gpsOpen
    // can be tried again.
    s_gps.module = module;
    s_gps.device = device;
    s_gps.iface = iface;
    // Marked before the thread starts. Set afterwards, the mark could land after a quick thread
    // had cleared it, and gpsClose would wait its full time for nothing.
    s_gps.thread_session = session;
    // The thread gets copies, so it never reads the main thread's fields. It is detached because
    // gpsClose waits for a limited time instead of joining.
    std::thread(processThread, iface, session).detach();
    return 0;
}

void processThread(const GpsInterface *iface, unsigned session) {
    if (!iface) {
        process_thread_ended(session);
        return;
    }
    std::unique_lock<std::mutex> lock(s_gps.lock);
    if (s_gps.session != session) {  // closed before we ran
        process_thread_ended(session);
        return;
    }
    if (s_gps.flags & GPS_INIT_PENDING) {
        // init may be slow. With the lock released, gpsStart and gpsStop can queue their requests
        // and gpsClose can end the session meanwhile.
        lock.unlock();
        DBGMSG("gps interface do init.\n");
        int ret = iface->init(&s_callbacks);
        // Saved at once, because locking and logging may change errno.
        int err = errno;
        lock.lock();
        // Closed (and maybe opened again) while init ran: its result belongs to nobody.
        if (s_gps.session != session) {
            process_thread_ended(session);
            return;
        }
        s_gps.flags &= ~GPS_INIT_PENDING;
        if (ret != 0) {
            ERRMSG("gps interface init error: %s\n", strerror(err));
            s_gps.flags |= GPS_INIT_FAILED;
            process_thread_ended(session);
            return;
        }
        // The lock is held from here until the queue has run. A request was either queued earlier
        // and is handled below, or finds this bit and calls the interface itself.
        s_gps.flags |= GPS_INITIALISED;
    }
    if (s_gps.flags & GPS_START_PENDING) {
        s_gps.flags &= ~GPS_START_PENDING;
        DBGMSG("gps interface do start.\n");
        if (iface->start() != 0) {
            ERRMSG("gps interface start error: %s\n", strerror(errno));
            process_thread_ended(session);
            return;
        }
    }
    if (s_gps.flags & GPS_STOP_PENDING) {
        s_gps.flags &= ~GPS_STOP_PENDING;
        DBGMSG("gps interface do stop.\n");
        if (iface->stop() != 0) ERRMSG("gps interface stop error: %s\n", strerror(errno));
    }
    process_thread_ended(session);
}

int gpsStart() {
    // Held across the interface call so that it cannot overlap the queued calls in processThread.
    // No callback takes this lock, so a report made from inside start does not deadlock.
    std::lock_guard<std::mutex> guard(s_gps.lock);
    s_gps.sv_num = 0;
    if (s_gps.flags & GPS_INITIALISED) {
        int ret = s_gps.iface->start();
        DBGMSG("gps interface start: %d\n", ret);
        return ret;
    }
    DBGMSG("gps initlizing...\n");
    s_gps.flags |= GPS_START_PENDING;
    return 0;
}

int gpsStop() {
    std::lock_guard<std::mutex> guard(s_gps.lock);
    int ret = 0;
    if (s_gps.flags & GPS_INITIALISED) {
        ret = s_gps.iface->stop();
        DBGMSG("gps interface stop: %d\n", ret);
    } else {
        DBGMSG("gps initlizing...\n");
        // A start then a stop during initialisation takes the flags from 0x1 to 0x9 to 0x11, so
        // only the stop is run.
        s_gps.flags &= ~GPS_START_PENDING;
        s_gps.flags |= GPS_STOP_PENDING;
    }
    // Cleared after the stop call, so a report delivered during it does not linger as the count.
    s_gps.sv_num = 0;
    return ret;
}

int gpsGetSvNum() {
    return s_gps.sv_num;
}

int gpsClose() {
    {
        std::lock_guard<std::mutex> guard(s_gps.lock);
        s_gps.flags = 0;
        // Advanced before anything is torn down, so a process thread still in init discards its
        // result when it returns.
        s_gps.session++;
    }
    if (s_gps.iface) s_gps.iface->cleanup();
    if (s_gps.thread_session != 0) {
        WRNMSG("gps thread is running...\n");
        // Ends as soon as the thread clears its mark. The defaults, 10 probes of 100 ms, limit the
        // wait to about one second.
        for (int i = 0; i < s_gps.close_probes && s_gps.thread_session != 0; i++) {
            WRNMSG("gps thread is running!\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(s_gps.close_probe_ms.load()));
        }
    }
    s_gps.thread_session = 0;
    if (s_gps.device && s_gps.device->common.close)
        s_gps.device->common.close(&s_gps.device->common);
    s_gps.iface = nullptr;
    s_gps.device = nullptr;
    // A null module is what lets the next gpsOpen do its work.
    s_gps.module = nullptr;
    return 0;
}

void location_callback(GpsLocation *location) {
    if (!location) {
        AT_ASSERT(location);
        return;
    }
    DBGMSG("loc: latitude  = %02f\n", location->latitude);
    DBGMSG("loc: longitude = %02f\n", location->longitude);
    DBGMSG("loc: altitude  = %02f\n", location->altitude);
    DBGMSG("loc: speed     = %02f\n", (double)location->speed);
    DBGMSG("loc: bearing   = %02f\n", (double)location->bearing);
    DBGMSG("loc: accuracy  = %02f\n", (double)location->accuracy);
}

void status_callback(GpsStatus *status) {
    if (!status) {
        AT_ASSERT(status);
        return;
    }
    DBGMSG("GpsStatus: status  = %d\n", status->status);
}

void sv_status_callback(GpsSvStatus *sv_status) {
    if (!sv_status) {
        AT_ASSERT(sv_status);
        return;
    }
    // The count is kept as the module reported it; only the loop below uses a limited one.
    s_gps.sv_num = sv_status->num_svs;
    DBGMSG("GpsSvStatus: num_svs  = %d\n", sv_status->num_svs);
    // Keeps the index inside sv_list: a count of -1 lists nothing, and one above GPS_MAX_SVS lists
    // GPS_MAX_SVS entries.
    int listed = std::max(0, std::min(sv_status->num_svs, GPS_MAX_SVS));
    for (int i = 0; i < listed; i++) {
        const GpsSvInfo &sv = sv_status->sv_list[i];
        DBGMSG("GpsSvStatus lst[%d]: prn       = %d\n", i, sv.prn);
        DBGMSG("GpsSvStatus lst[%d]: snr       = %02f\n", i, (double)sv.snr);
        DBGMSG("GpsSvStatus lst[%d]: elevation = %02f\n", i, (double)sv.elevation);
        DBGMSG("GpsSvStatus lst[%d]: azimuth   = %02f\n", i, (double)sv.azimuth);
    }
}

void nmea_callback(GpsUtcTime, const char *nmea, int length) {
    if (nmea && length > 0) DBGMSG("length = %d, nmea = %s\n", length, nmea);
}

void set_capabilities_callback(uint32_t) {
    FunTrace trace(__func__);
}

// Only traces the call: no wake lock is taken here, and none is dropped in the release callback.
void acquire_wakelock_callback() {
    FunTrace trace(__func__);
}

void release_wakelock_callback() {
    FunTrace trace(__func__);
}

void request_utc_time_callback() {
    FunTrace trace(__func__);
}

pthread_t create_thread_callback(const char *name, void (*start)(void *), void *arg) {
    auto *ts = new ThreadStart{start, arg, {}};
    // Copied, so the caller's string need not outlive this call, and cut to fit:
    // "gps_state_thread" becomes "gps_state_threa". pthread_setname_np rejects longer names.
    snprintf(ts->name, sizeof ts->name, "%s", name ? name : "gps");
    pthread_t tid;
    if (pthread_create(&tid, nullptr, thread_trampoline, ts) != 0) {
        ERRMSG("pthread_create: %s\n", strerror(errno));
        // No thread took ownership, so the record is freed here.
        delete ts;
        return 0;
    }
    // Nobody joins these threads; detaching lets the system reclaim them when they end.
    pthread_detach(tid);
    return tid;
}
