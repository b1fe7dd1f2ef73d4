// The legacy Wi-Fi control calls: the Wi-Fi driver's kernel module, the supplicant service and
// the supplicant's control interface (text commands and their replies, and events).
//
// The supplicant serves its control interface as a Unix datagram socket named after the
// interface in "/data/misc/wifi/sockets" ("wlan0"). A client binds its own socket beside it,
// sends one command per datagram and reads the reply; a second connection that sent "ATTACH"
// receives the supplicant's events ("<3>CTRL-EVENT-SCAN-RESULTS ", ...). Commands to the
// connection may carry the interface prefix "IFNAME=wlan0 ". wifi_wait_for_event hands events
// over as "IFNAME=wlan0 CTRL-EVENT-..." (level dropped), and reports a lost connection, or
// wifi_close_supplicant_connection, as a "CTRL-EVENT-TERMINATING" event.
//
// On a handset the driver is inserted and removed with the kernel's module calls and init
// runs the supplicant service. In a host build the module calls are the platform's emulated
// ones, and starting the service runs the root's own "wpa_supplicant" (the simulator's), in
// the background; stopping it sends "TERMINATE" over the control interface.
//
// Every call may be made from any thread; the control connection is shared, and
// wifi_close_supplicant_connection waits for a thread blocked in wifi_wait_for_event to leave
// before it closes the sockets.
#pragma once

#include <cstddef>

#define WIFI_DRIVER_MODULE_NAME "quorvinwl"
#define WIFI_DRIVER_MODULE_PATH "/system/lib/modules/quorvinwl.ko"
#define WIFI_DRIVER_PROP_NAME "wlan.driver.status"
#define WIFI_SUPPLICANT_SERVICE "wpa_supplicant"
#define WIFI_SUPPLICANT_CONFIG "/data/misc/wifi/wpa_supplicant.conf"
#define WIFI_SUPPLICANT_CONFIG_TEMPLATE "/system/etc/wifi/wpa_supplicant.conf"
#define WIFI_CTRL_DIR "/data/misc/wifi/sockets"
#define WIFI_INTERFACE "wlan0"

// 1 when the driver is loaded and reported ready, else 0.
int is_wifi_driver_loaded();
// 0 (also when loaded already), or -1.
int wifi_load_driver();
// 0, or -1 when the driver could not be removed (or was not loaded).
int wifi_unload_driver();

// Start or stop the supplicant service; 0, or -1 when it did not start within its time (or
// could not be started at all). Stopping a supplicant that does not run is 0.
int wifi_start_supplicant(int p2p_supported);
int wifi_stop_supplicant(int p2p_supported);

// Opens the command and event connections to the running supplicant: 0, or -1.
int wifi_connect_to_supplicant();
void wifi_close_supplicant_connection();

// Blocks until the next event and copies its text (at most buflen-1 bytes, zero-terminated);
// returns the text's length.
int wifi_wait_for_event(char *buf, size_t buflen);
// Sends `command` and copies the reply (not terminated) into `reply`, whose capacity is
// *reply_len; stores the reply's length. 0, or -1 with errno set (ENOTCONN without a
// connection, ETIMEDOUT when the supplicant did not answer in time).
int wifi_command(const char *command, char *reply, size_t *reply_len);

// The control interface itself, for tools that talk to a supplicant (a command-line client).
struct WifiCtrl;
// Connects to the supplicant's socket `ctrl_path` (a handset path); nullptr with errno set.
WifiCtrl *wifi_ctrl_open(const char *ctrl_path);
void wifi_ctrl_close(WifiCtrl *ctrl);
// One command and its reply as wifi_command; waits at most timeout_ms for the reply.
int wifi_ctrl_request(WifiCtrl *ctrl, const char *command, char *reply, size_t *reply_len,
                      int timeout_ms);
// Registers the connection for events ("ATTACH"); 0 or -1.
int wifi_ctrl_attach(WifiCtrl *ctrl);
// The connection's socket, for poll; and one received datagram (at most *len bytes): 0 or -1.
int wifi_ctrl_fd(const WifiCtrl *ctrl);
int wifi_ctrl_recv(WifiCtrl *ctrl, char *buf, size_t *len);

// Fills a socket address for the socket file `host_path` (a path on this machine). Paths too
// long for a socket address go through an open descriptor of their folder, kept in *dir_fd
// (-1 when none was needed; the caller closes it once the socket is bound or connected).
// Returns the address length, or -1 with errno set.
struct sockaddr_un;
int wifi_ctrl_address(const char *host_path, struct sockaddr_un *addr, int *dir_fd);
