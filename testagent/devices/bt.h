// Bluetooth access for the Bluetooth command: switch the adapter on and off through the
// "bluetooth" hardware module and run an inquiry whose found devices the handler reads.
//
// The stack calls the three callbacks on its own thread. The adapter state and the inquiry
// status are atomics; the found list and its count change only under the list's lock, so a
// reader copies whole records of one inquiry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hw/bluetooth.h"

#define BT_DEVICE_MAX 12

// Inquiry status (sInqStatus).
#define BT_INQ_IDLE -4      // no inquiry reported yet (after start, btOpen and btClose)
#define BT_INQ_RUNNING -1   // the stack reported the discovery started
#define BT_INQ_FINISHED -2  // the stack reported the discovery stopped

#pragma pack(push, 1)
struct BtDeviceRecord {
    uint8_t addr[6];     // in the order the stack reports them
    char addr_text[18];  // "%02x:%02x:%02x:%02x:%02x:%02x"
    char name[18];       // at most 17 bytes, zero-filled
};
#pragma pack(pop)
static_assert(sizeof(BtDeviceRecord) == 42, "callers copy records of 42 bytes");
static_assert(offsetof(BtDeviceRecord, addr_text) == 6 && offsetof(BtDeviceRecord, name) == 24,
              "address text at byte 6, name at byte 24");

// Loads the module, initialises the stack and enables the adapter: the enable status (0
// success); without enabling, the load error or the init status when either step fails.
int btOpen();
// The steps of btOpen: 0 or the failing status.
int btHalLoad();
int btInit();
// Logs a stack status ("HAL REQUEST SUCCESS" or "HAL REQUEST FAILED "); returns it.
int btCheckRtnVal(int status);
// The disable status (0 success); -1 when no stack was ever loaded.
int btClose();
// The adapter state (1 on).
int btGetAdapterState();
// 0 when an inquiry was started, -1 when the adapter is not on.
int btAsyncInquire();
int btGetInquireStatus();
// Copies at most `max` found devices while an inquiry runs or has finished: the number
// copied; otherwise the inquiry status (BT_INQ_IDLE) and nothing copied.
int btGetInquireResult(BtDeviceRecord *dst, int max);

// For tests: cleans the stack up and forgets it with the adapter state, the inquiry and its
// list, so that the next test finds the Bluetooth access as a fresh process does (a stack the
// agent loaded once stays initialised for the program's life otherwise).
void btReset();

// The stack's callbacks.
void btAdapterStateChangedCallback(bt_state_t state);
void btDeviceFoundCallback(int num_properties, bt_property_t *properties);
void btDiscoveryStateChangedCallback(bt_discovery_state_t state);
