// The simulated handset's supplicant client: one command to the supplicant's control
// interface and its reply on standard output, as the platform's command-line client does.
//
//   wpa_cli [-i<ifname>] [-p<ctrl dir>] <command> [arguments...]
//
// The command word is sent in capitals ("scan_results" becomes "SCAN_RESULTS"), its arguments
// as given. Exit status 0 when the supplicant answered, 255 when it could not be reached.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "platform/paths.h"
#include "platform/wifi_legacy.h"
#include "sim/tools/tool_support.h"

int main(int argc, char **argv) {
    std::string ifname = WIFI_INTERFACE, dir = WIFI_CTRL_DIR;
    int opt;
    while ((opt = getopt(argc, argv, "+a:BG:g:hi:p:P:s:v")) != -1) {
        switch (opt) {
            case 'i':
                ifname = optarg;
                break;
            case 'p':
                dir = handset_unresolve(optarg);
                break;
            case 'h':
                printf("usage: wpa_cli [-i<ifname>] [-p<ctrl dir>] <command> [arguments...]\n");
                return 0;
            case 'v':
                printf("wpa_cli (simulated)\n");
                return 0;
            default:
                break;
        }
    }
    if (optind >= argc) {
        fprintf(stderr, "wpa_cli: no command given (interactive mode is not supported)\n");
        return 255;
    }
    if (tool_require_root("wpa_cli") != 0) return tool_exit_code;
    std::string command = argv[optind];
    for (char &c : command) c = (char)toupper((unsigned char)c);
    for (int i = optind + 1; i < argc; i++) command += std::string(" ") + argv[i];

    std::string path = dir + "/" + ifname;
    WifiCtrl *ctrl = wifi_ctrl_open(path.c_str());
    if (!ctrl) {
        fprintf(stderr, "Failed to connect to non-global ctrl_ifname: %s  error: %s\n",
                ifname.c_str(), strerror(errno));
        return 255;
    }
    char reply[8192];
    size_t len = sizeof reply - 1;
    int rc = wifi_ctrl_request(ctrl, command.c_str(), reply, &len, 10000);
    wifi_ctrl_close(ctrl);
    if (rc != 0) {
        printf("'%s' command %s.\n", command.c_str(), errno == ETIMEDOUT ? "timed out" : "failed");
        return 255;
    }
    fwrite(reply, 1, len, stdout);
    return 0;
}
