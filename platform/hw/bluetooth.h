// The Bluetooth hardware module's interface: the device that the "bluetooth" module opens, the
// stack's operation table it hands out, the callback table the stack calls and the records the
// callbacks carry.
//
// The programs rely on the order of the entries (they name operations by their place in the
// table) and report the callback table's size with sizeof, so nothing here may be reordered.
// Every callback runs on the stack's own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hw_module.h"

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

typedef enum {
    BT_STATUS_SUCCESS = 0,
    BT_STATUS_FAIL,
    BT_STATUS_NOT_READY,
    BT_STATUS_NOMEM,
    BT_STATUS_BUSY,
    BT_STATUS_DONE,  // the request was already carried out (a second init)
    BT_STATUS_UNSUPPORTED,
    BT_STATUS_PARM_INVALID,
    BT_STATUS_UNHANDLED,
    BT_STATUS_AUTH_FAILURE,
    BT_STATUS_RMT_DEV_DOWN,
} bt_status_t;

typedef enum { BT_STATE_OFF = 0, BT_STATE_ON = 1 } bt_state_t;
typedef enum { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 } bt_discovery_state_t;

typedef enum {
    BT_PROPERTY_BDNAME = 0x1,  // the name, not zero-terminated; `len` bytes
    BT_PROPERTY_BDADDR,        // a bt_bdaddr_t
    BT_PROPERTY_UUIDS,
    BT_PROPERTY_CLASS_OF_DEVICE,  // uint32_t
    BT_PROPERTY_TYPE_OF_DEVICE,
    BT_PROPERTY_SERVICE_RECORD,
    BT_PROPERTY_ADAPTER_SCAN_MODE,
    BT_PROPERTY_ADAPTER_BONDED_DEVICES,
    BT_PROPERTY_ADAPTER_DISCOVERY_TIMEOUT,
    BT_PROPERTY_REMOTE_FRIENDLY_NAME,
    BT_PROPERTY_REMOTE_RSSI,  // int8_t
    BT_PROPERTY_REMOTE_VERSION_INFO,
    BT_PROPERTY_REMOTE_DEVICE_TIMESTAMP = 0xFF,
} bt_property_type_t;

typedef struct {
    uint8_t address[6];
} __attribute__((packed)) bt_bdaddr_t;

typedef struct {
    bt_property_type_t type;
    int len;
    void *val;
} bt_property_t;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*adapter_properties_callback)(bt_status_t status, int num_properties,
                                            bt_property_t *properties);
typedef void (*remote_device_properties_callback)(bt_status_t status, bt_bdaddr_t *bd_addr,
                                                  int num_properties, bt_property_t *properties);
typedef void (*device_found_callback)(int num_properties, bt_property_t *properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*pin_request_callback)(bt_bdaddr_t *remote_bd_addr, void *bd_name, uint32_t cod);
typedef void (*ssp_request_callback)(bt_bdaddr_t *remote_bd_addr, void *bd_name, uint32_t cod,
                                     int pairing_variant, uint32_t pass_key);
typedef void (*bond_state_changed_callback)(bt_status_t status, bt_bdaddr_t *remote_bd_addr,
                                            int state);
typedef void (*acl_state_changed_callback)(bt_status_t status, bt_bdaddr_t *remote_bd_addr,
                                           int state);
typedef void (*callback_thread_event)(int evt);
typedef void (*dut_mode_recv_callback)(uint16_t opcode, uint8_t *buf, uint8_t len);
typedef void (*le_test_mode_callback)(bt_status_t status, uint16_t num_packets);

// 13 entries: its size first (52 bytes on the 32-bit handset), then the callbacks.
typedef struct {
    size_t size;
    adapter_state_changed_callback adapter_state_changed_cb;
    adapter_properties_callback adapter_properties_cb;
    remote_device_properties_callback remote_device_properties_cb;
    device_found_callback device_found_cb;
    discovery_state_changed_callback discovery_state_changed_cb;
    pin_request_callback pin_request_cb;
    ssp_request_callback ssp_request_cb;
    bond_state_changed_callback bond_state_changed_cb;
    acl_state_changed_callback acl_state_changed_cb;
    callback_thread_event thread_evt_cb;
    dut_mode_recv_callback dut_mode_recv_cb;
    le_test_mode_callback le_test_mode_cb;
} bt_callbacks_t;
static_assert(sizeof(bt_callbacks_t) == 13 * sizeof(void *) &&
                  offsetof(bt_callbacks_t, device_found_cb) == 4 * sizeof(void *),
              "13 entries of one pointer each, in order");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(bt_callbacks_t) == 52, "the callback table is 52 bytes on the handset");
#endif

// The stack's operations. Each returns a bt_status_t as int; the results of the operations
// that run asynchronously arrive later through the callbacks.
typedef struct {
    size_t size;
    int (*init)(bt_callbacks_t *callbacks);  // BT_STATUS_DONE when already initialised
    int (*enable)(void);                     // then adapter_state_changed_cb(BT_STATE_ON)
    int (*disable)(void);                    // then adapter_state_changed_cb(BT_STATE_OFF)
    void (*cleanup)(void);
    int (*get_adapter_properties)(void);
    int (*get_adapter_property)(bt_property_type_t type);
    int (*set_adapter_property)(const bt_property_t *property);
    int (*get_remote_device_properties)(bt_bdaddr_t *remote_addr);
    int (*get_remote_device_property)(bt_bdaddr_t *remote_addr, bt_property_type_t type);
    int (*set_remote_device_property)(bt_bdaddr_t *remote_addr, const bt_property_t *property);
    int (*get_remote_service_record)(bt_bdaddr_t *remote_addr, void *uuid);
    int (*get_remote_services)(bt_bdaddr_t *remote_addr);
    // discovery_state_changed_cb(STARTED), device_found_cb per device, then (STOPPED)
    int (*start_discovery)(void);
    int (*cancel_discovery)(void);  // ends the running pass early with (STOPPED)
    int (*create_bond)(const bt_bdaddr_t *bd_addr);
    int (*remove_bond)(const bt_bdaddr_t *bd_addr);
    int (*cancel_bond)(const bt_bdaddr_t *bd_addr);
    int (*pin_reply)(const bt_bdaddr_t *bd_addr, uint8_t accept, uint8_t pin_len, void *pin_code);
    int (*ssp_reply)(const bt_bdaddr_t *bd_addr, int variant, uint8_t accept, uint32_t passkey);
    const void *(*get_profile_interface)(const char *profile_id);
    int (*dut_mode_configure)(uint8_t enable);
    int (*dut_mode_send)(uint16_t opcode, uint8_t *buf, uint8_t len);
    int (*le_test_mode)(uint16_t opcode, uint8_t *buf, uint8_t len);
    int (*config_hci_snoop_log)(uint8_t enable);
} bt_interface_t;
// The programs name operations by their place in the table.
static_assert(offsetof(bt_interface_t, init) == 1 * sizeof(void *) &&
                  offsetof(bt_interface_t, cleanup) == 4 * sizeof(void *) &&
                  offsetof(bt_interface_t, start_discovery) == 13 * sizeof(void *) &&
                  offsetof(bt_interface_t, cancel_discovery) == 14 * sizeof(void *),
              "init second, cleanup fifth, discovery fourteenth and fifteenth");

// What the module's open method returns for the device id "bluetooth".
typedef struct {
    hw_device_t common;
    const bt_interface_t *(*get_bluetooth_interface)(void);
} bluetooth_device_t;
