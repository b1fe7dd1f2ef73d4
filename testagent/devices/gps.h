// GPS access for the GPS command: open the "gps" hardware module, start and stop a fix and
// report how many satellites the receiver sees.
//
// The interface is initialised on the process thread so that gpsOpen returns at once; a start
// or stop asked for meanwhile is queued in the state flags and run once initialisation is
// done. The flags, and the interface calls made on the process thread, are under the GPS
// mutex; the satellite count is an atomic written by the receiver's own thread. An open
// session is numbered, so a process thread that outlives its session (a slow init that
// gpsClose did not wait for) changes nothing of the next one.
#pragma once

#include <pthread.h>

#include "platform/hw/gps.h"

// State flags.
#define GPS_INIT_PENDING 0x1
#define GPS_INIT_FAILED 0x2
#define GPS_INITIALISED 0x4
#define GPS_START_PENDING 0x8
#define GPS_STOP_PENDING 0x10

// 0 when open (also when open already); -2 when the module, its device or its interface is
// missing.
int gpsOpen();
// The start status once initialised; 0 while initialisation is pending (the start is queued).
int gpsStart();
// The stop status once initialised; 0 otherwise (the stop is queued, a queued start dropped).
int gpsStop();
// Satellites in view in the latest satellite report.
int gpsGetSvNum();
// Cleans the interface up, waits a little for a running process thread, closes. Always 0.
int gpsClose();

// The process thread's body: initialise, then run what was queued.
void processThread(const GpsInterface *iface, unsigned session);

// The receiver's callbacks.
void location_callback(GpsLocation *location);
void status_callback(GpsStatus *status);
void sv_status_callback(GpsSvStatus *sv_status);
void nmea_callback(GpsUtcTime timestamp, const char *nmea, int length);
void set_capabilities_callback(uint32_t capabilities);
void acquire_wakelock_callback();
void release_wakelock_callback();
void request_utc_time_callback();
pthread_t create_thread_callback(const char *name, void (*start)(void *), void *arg);

// How long gpsClose waits for the process thread: `probes` checks `probe_ms` apart (10 and
// 100 by default); for tests.
void gpsSetCloseWait(int probes, int probe_ms);
