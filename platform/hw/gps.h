// The GPS hardware module's interface: the device that the "gps" module opens, the interface
// table it hands out, the callback table the receiver calls and the reports it delivers.
//
// The programs rely on the order of the entries and report the callback table's size with
// sizeof. The callbacks run on the module's own threads, which the module creates through
// create_thread_cb so that the program decides how its threads are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "platform/hw_module.h"

#define GPS_HARDWARE_MODULE_ID "gps"
#define GPS_MAX_SVS 32

typedef int64_t GpsUtcTime;  // milliseconds since the epoch

#define GPS_LOCATION_HAS_LAT_LONG 0x0001
#define GPS_LOCATION_HAS_ALTITUDE 0x0002
#define GPS_LOCATION_HAS_SPEED 0x0004
#define GPS_LOCATION_HAS_BEARING 0x0008
#define GPS_LOCATION_HAS_ACCURACY 0x0010

typedef struct {
    size_t size;
    uint16_t flags;
    double latitude;
    double longitude;
    double altitude;  // metres above the WGS 84 ellipsoid
    float speed;      // metres per second
    float bearing;    // degrees
    float accuracy;   // metres
    GpsUtcTime timestamp;
} GpsLocation;

typedef uint16_t GpsStatusValue;
#define GPS_STATUS_NONE 0
#define GPS_STATUS_SESSION_BEGIN 1
#define GPS_STATUS_SESSION_END 2
#define GPS_STATUS_ENGINE_ON 3
#define GPS_STATUS_ENGINE_OFF 4

typedef struct {
    size_t size;
    GpsStatusValue status;
} GpsStatus;

typedef struct {
    size_t size;
    int prn;
    float snr;
    float elevation;
    float azimuth;
} GpsSvInfo;

typedef struct {
    size_t size;
    int num_svs;  // satellites in view
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
} GpsSvStatus;

typedef void (*gps_location_callback)(GpsLocation *location);
typedef void (*gps_status_callback)(GpsStatus *status);
typedef void (*gps_sv_status_callback)(GpsSvStatus *sv_info);
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char *nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
typedef void (*gps_request_utc_time)(void);
// Starts `start(arg)` on a new thread named `name`; returns the thread's handle.
typedef pthread_t (*gps_create_thread)(const char *name, void (*start)(void *), void *arg);

// 10 entries: its size first (40 bytes on the 32-bit handset), then the callbacks.
typedef struct {
    size_t size;
    gps_location_callback location_cb;
    gps_status_callback status_cb;
    gps_sv_status_callback sv_status_cb;
    gps_nmea_callback nmea_cb;
    gps_set_capabilities set_capabilities_cb;
    gps_acquire_wakelock acquire_wakelock_cb;
    gps_release_wakelock release_wakelock_cb;
    gps_create_thread create_thread_cb;
    gps_request_utc_time request_utc_time_cb;
} GpsCallbacks;
static_assert(sizeof(GpsCallbacks) == 10 * sizeof(void *), "10 entries of one pointer each");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(GpsCallbacks) == 40, "the callback table is 40 bytes on the handset");
#endif

typedef struct {
    size_t size;
    int (*init)(GpsCallbacks *callbacks);  // 0 on success; may take a while
    int (*start)(void);                    // 0 on success; reports follow on the module's thread
    int (*stop)(void);
    void (*cleanup)(void);  // ends the module's threads
    int (*inject_time)(GpsUtcTime time, int64_t time_reference, int uncertainty);
    int (*inject_location)(double latitude, double longitude, float accuracy);
    void (*delete_aiding_data)(uint16_t flags);
    int (*set_position_mode)(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                             uint32_t preferred_accuracy, uint32_t preferred_time);
    const void *(*get_extension)(const char *name);
} GpsInterface;

// What the module's open method returns for the device id "gps".
struct gps_device_t {
    hw_device_t common;
    const GpsInterface *(*get_gps_interface)(gps_device_t *dev);
};
