// The PC station's end of the agent link: it stands in for the engineering daemon, listens on
// the handset's "eng_autotst_sck", accepts the agent with its "ImAutotest" greeting, sends
// command frames and reads the answers (a 4-byte little-endian signed length, then that many
// bytes when it is above 0).
//
// The socket is found through the platform layer, so the handset root is the one HANDSET_ROOT
// names (a host build) or the handset itself. Every call returns 0 on success and -1 with a
// message for the user in *error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define STATION_FRAME_TYPE 0x38
#define STATION_MAX_PAYLOAD (2048 - 8)  // one frame is one read of at most 2048 bytes

struct StationResponse {
    int32_t length = 0;          // the agent's result: the byte count, or a negative code
    std::vector<uint8_t> bytes;  // the response bytes (empty unless length > 0)
};

// Sees every frame that goes out on a link and every answer that comes back, including those
// of commands that run several frames themselves (a test plan's record of a run).
struct StationTap {
    void (*sent)(void *ctx, const std::vector<uint8_t> &frame);
    void (*received)(void *ctx, const StationResponse &rsp);
    void *ctx;
};

struct StationConn {
    int listen_fd = -1;
    int fd = -1;                // the agent, after station_accept
    StationTap *tap = nullptr;  // none by default
};

// Listens as the daemon of the root HANDSET_ROOT names (or of the handset itself). A link that
// another station holds (a `station serve`, a plan running on that handset) is refused, never
// taken over: the agent would come back to the newer station and the other would lose it.
int station_listen(StationConn *conn, std::string *error);
// The same for the handset root `root` (a host folder), without the environment, for a
// station that serves several handsets from its threads; HANDSET_ROOT must not name another
// root. "" is the handset itself.
int station_listen_root(StationConn *conn, const std::string &root, std::string *error);
// Progress of a wait: waited so far of the limit.
typedef void (*StationWaitProgress)(void *ctx, int64_t waited_ms, int64_t limit_ms);

// Waits up to timeout_ms for the agent to connect and greet. `progress`, when given, sees the
// wait at every whole second of it until the agent comes.
int station_accept(StationConn *conn, int timeout_ms, std::string *error,
                   StationWaitProgress progress = nullptr, void *progress_ctx = nullptr);
// The 8-byte header (length, type, sub-command) and the payload, in one write.
int station_send_frame(StationConn *conn, uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                       std::string *error, uint8_t type = STATION_FRAME_TYPE);
// Waits up to timeout_ms for the whole answer.
int station_recv_response(StationConn *conn, int timeout_ms, StationResponse *rsp,
                          std::string *error);
// Send and receive.
int station_transact(StationConn *conn, uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                     int timeout_ms, StationResponse *rsp, std::string *error);
// Drops the agent's link (after a late answer or a broken exchange the stream is out of step;
// the agent connects again when it sees its link closed) and waits up to timeout_ms for the
// agent's next connection and greeting.
int station_relink(StationConn *conn, int timeout_ms, std::string *error);
void station_close(StationConn *conn);

// The frame bytes as they go on the wire.
std::vector<uint8_t> station_frame(uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                                   uint8_t type = STATION_FRAME_TYPE);
// "3c000201", "3c 00 02 01" or "0x3c,0x00" -> bytes; false on anything else.
bool station_parse_hex(const std::string &text, std::vector<uint8_t> *out);
// Lower-case hex without separators.
std::string station_hex(const std::vector<uint8_t> &bytes);
