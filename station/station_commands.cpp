// The station's command table: see station_commands.h. The payload layouts are the agent's.
#include "station/station_commands.h"

#include "station/audio_light_commands.h"
#include "station/radio_commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The operation is kept in req->op for decode_gpio and also goes out as the first payload byte, so
// the values 0, 1 and 2 are part of what the agent reads: don't reorder them.
enum { GPIO_READ, GPIO_WRITE, GPIO_RELEASE };
// Unlike the GPIO values, these stay in req->op. build_lcd writes the bytes for the agent (0x01,
// 0x11, 0x12) separately.
enum { LCD_DATA, LCD_MIPI_ON, LCD_MIPI_OFF };

// Returns -1, the builders' failure value, so that a builder can report and leave in one
// statement. A null error only loses the message.
int usage_error(std::string *error, const char *usage) {
    if (error) *error = std::string("usage: station ") + usage;
    return -1;
}

// Parses args[first..] as bytes into the payload; false with a message naming the bad word.
bool add_bytes(const std::vector<std::string> &args, size_t first, std::vector<uint8_t> *payload,
               std::string *error) {
    // Bytes parsed before a bad word stay in the payload, so a caller must give the request up on
    // false. When first is args.size() nothing is added and the result is true: the callers check
    // the word count themselves.
    for (size_t i = first; i < args.size(); i++) {
        long v;
        if (!station_parse_number(args[i], 0, 255, &v)) {
            if (error) *error = "\"" + args[i] + "\" is not a number from 0 to 255";
            return false;
        }
        payload->push_back((uint8_t)v);
    }
    return true;
}

// rsp.length is the agent's signed result as well as the count of bytes. Decoders also use this
// text for an answer of the wrong size, so the number shown may be zero or positive: two bytes for
// a sensor read "failed (agent result 2)".
std::string result_text(const StationResponse &rsp) {
    return "failed (agent result " + std::to_string(rsp.length) + ")";
}

// Commands answered by a bare 0.
StationOutcome decode_status(const StationRequest &, const StationResponse &rsp,
                             std::string *text) {
    // Only a negative result fails; a positive one is accepted like 0.
    if (rsp.length < 0) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    *text = "ok";
    return STATION_OK;
}

int build_send(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    long sub;
    if (args.empty()) return usage_error(error, "send SUBCMD [HEXBYTES]");
    if (!station_parse_number(args[0], 0, 255, &sub)) {
        if (error) *error = "\"" + args[0] + "\" is not a sub-command from 0 to 0xff";
        return -1;
    }
    req->sub_cmd = (uint8_t)sub;
    // The words are joined before they are parsed, so "3c00 0201" sends the same four bytes as
    // "3c000201", and a bad word is reported as part of the whole joined text.
    std::string hex;
    for (size_t i = 1; i < args.size(); i++) hex += args[i];
    if (!station_parse_hex(hex, &req->payload)) {
        if (error) *error = "\"" + hex + "\" is not a sequence of hexadecimal bytes";
        return -1;
    }
    return 0;
}

// The raw form prints whatever came back; a negative result is still the agent's failure.
StationOutcome decode_send(const StationRequest &, const StationResponse &rsp, std::string *text) {
    *text = std::to_string(rsp.length) + "\n" + station_hex(rsp.bytes);
    // The text is filled before this test, so a failed command still shows its result and its
    // bytes.
    return rsp.length < 0 ? STATION_FAILED : STATION_OK;
}

int build_version(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    if (!args.empty()) return usage_error(error, "version");
    // The version and log commands share sub-command 0x00; the payload byte tells them apart: 0x00
    // asks for the version, 0x01 switches the log on and 0x02 switches it off.
    req->sub_cmd = 0x00;
    req->payload = {0x00};
    return 0;
}

StationOutcome decode_version(const StationRequest &, const StationResponse &rsp,
                              std::string *text) {
    // The answer's bytes become the text unchanged, so an answer with length 0 and no bytes is a
    // success with empty text.
    if (rsp.length < 0) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    *text = std::string(rsp.bytes.begin(), rsp.bytes.end());
    return STATION_OK;
}

int build_log(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    // The size is tested first, which keeps args[0] from being read when there are no words.
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
        return usage_error(error, "log on|off");
    req->sub_cmd = 0x00;
    req->payload = {(uint8_t)(args[0] == "on" ? 0x01 : 0x02)};
    return 0;
}

int build_gpio(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *usage = "gpio read PIN SELECTOR | gpio write PIN LEVEL | gpio release PIN";
    if (args.empty()) return usage_error(error, usage);
    req->sub_cmd = 0x07;
    // Counts every word after "gpio", the action included: 3 for read and write (action, pin,
    // selector or level), 2 for release (action, pin).
    size_t want;
    if (args[0] == "read") {
        req->op = GPIO_READ;
        want = 3;
    } else if (args[0] == "write") {
        req->op = GPIO_WRITE;
        want = 3;
    } else if (args[0] == "release") {
        req->op = GPIO_RELEASE;
        want = 2;
    } else {
        return usage_error(error, usage);
    }
    if (args.size() != want) return usage_error(error, usage);
    // The operation byte comes first, then the remaining words in the order typed: "gpio write 5
    // 1" sends 01 05 01 and "gpio release 5" sends 02 05. decode_gpio relies on the pin being
    // payload[1].
    req->payload = {(uint8_t)req->op};
    return add_bytes(args, 1, &req->payload, error) ? 0 : -1;
}

StationOutcome decode_gpio(const StationRequest &req, const StationResponse &rsp,
                           std::string *text) {
    // Write and release are judged by their result alone; only a read brings a level back.
    if (req.op != GPIO_READ) return decode_status(req, rsp, text);
    // The level is in the first response byte, not in the result, so a result of 0, a success
    // elsewhere, fails here: there is no level to print.
    if (rsp.length < 1 || rsp.bytes.empty()) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    *text = "gpio " + std::to_string(req.payload[1]) + ": level " + std::to_string(rsp.bytes[0]);
    return STATION_OK;
}

int build_i2c(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *usage = "i2c read BUS ADDR REG";
    if (args.size() != 4 || args[0] != "read") return usage_error(error, usage);
    // The words are parsed into a vector of their own because the agent takes them in another
    // order than they are typed.
    std::vector<uint8_t> v;
    if (!add_bytes(args, 1, &v, error)) return -1;
    req->sub_cmd = 0x11;
    // "i2c read 2 0x3c 0" gives v = {2, 0x3c, 0} and sends 3c 00 02 01, the same payload as the
    // example in the help of "send".
    req->payload = {v[1], v[2], v[0], 0x01};  // address, register, bus, ack
    return 0;
}

StationOutcome decode_i2c(const StationRequest &req, const StationResponse &rsp,
                          std::string *text) {
    // An answer must be exactly two bytes long; the register's value is the second one.
    if (rsp.length != 2 || rsp.bytes.size() != 2) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    // The longest line, with a three-digit bus, has 36 characters, so it is never cut.
    char line[96];
    // The indexes follow the order build_i2c sends: address at 0, register at 1, bus at 2. Change
    // both functions together.
    snprintf(line, sizeof line, "i2c bus %u addr 0x%02x reg 0x%02x: 0x%02x", req.payload[2],
             req.payload[0], req.payload[1], rsp.bytes[1]);
    *text = line;
    return STATION_OK;
}

int build_lcd(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *usage = "lcd data WORD | lcd data B1 B2 B3 | lcd mipi on|off";
    req->sub_cmd = 0x02;
    if (args.size() == 2 && args[0] == "mipi" && (args[1] == "on" || args[1] == "off")) {
        req->op = args[1] == "on" ? LCD_MIPI_ON : LCD_MIPI_OFF;
        req->payload = {(uint8_t)(args[1] == "on" ? 0x11 : 0x12)};
        return 0;
    }
    if (args.empty() || args[0] != "data") return usage_error(error, usage);
    req->op = LCD_DATA;
    req->payload = {0x01};
    // Two words mean one 24-bit number, four mean three separate bytes; both forms end in the same
    // payload.
    if (args.size() == 2) {
        long word;
        if (!station_parse_number(args[1], 0, 0xffffff, &word)) {
            if (error) *error = "\"" + args[1] + "\" is not a 24-bit word (0 to 0xffffff)";
            return -1;
        }
        // Split high byte first: 0x123456 sends 01 12 34 56, as "lcd data 0x12 0x34 0x56" does.
        // The range check above ensures that no higher bits are lost.
        req->payload.push_back((uint8_t)(word >> 16));
        req->payload.push_back((uint8_t)(word >> 8));
        req->payload.push_back((uint8_t)word);
        return 0;
    }
    if (args.size() != 4) return usage_error(error, usage);
    return add_bytes(args, 1, &req->payload, error) ? 0 : -1;
}

// ---- charger, SIM, memory card, sensors, camera ----

enum { CHARGER_ON = 0x01, CHARGER_STATUS = 0x02, CHARGER_OFF = 0x03 };
// Like the charger's values, these are sent as the first payload byte, so they can't be
// renumbered. Their order is not the order of use: select, the first step of a test, is 0x04.
enum { CAM_ENTER = 0x01, CAM_CAPTURE = 0x02, CAM_LEAVE = 0x03, CAM_SELECT = 0x04 };

// Commands of one number word: "sim SLOT", "sensor TYPE".
int build_number_command(const std::vector<std::string> &args, const char *usage, uint8_t sub,
                         StationRequest *req, std::string *error) {
    if (args.size() != 1) return usage_error(error, usage);
    req->sub_cmd = sub;
    // Parsing starts at word 0 because args holds only what follows the command's name. The number
    // is the whole payload, which is why the decoders find it at payload[0].
    return add_bytes(args, 0, &req->payload, error) ? 0 : -1;
}

// A status answer put in words: `yes` for 0 or more, `no` and the agent's result otherwise.
StationOutcome decode_verdict(const StationResponse &rsp, const std::string &yes,
                              const std::string &no, std::string *text) {
    if (rsp.length < 0) {
        *text = no + " (agent result " + std::to_string(rsp.length) + ")";
        return STATION_FAILED;
    }
    *text = yes;
    return STATION_OK;
}

int build_charger(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *usage = "charger on|status|off";
    if (args.size() != 1) return usage_error(error, usage);
    req->sub_cmd = 0x12;
    if (args[0] == "on")
        req->op = CHARGER_ON;
    else if (args[0] == "status")
        req->op = CHARGER_STATUS;
    else if (args[0] == "off")
        req->op = CHARGER_OFF;
    else
        return usage_error(error, usage);
    req->payload = {(uint8_t)req->op};
    return 0;
}

StationOutcome decode_charger(const StationRequest &req, const StationResponse &rsp,
                              std::string *text) {
    // For status a negative result is the answer "not charging", yet the outcome is
    // STATION_FAILED, so a caller can test for charging by the outcome alone.
    if (req.op == CHARGER_STATUS) return decode_verdict(rsp, "charging", "not charging", text);
    return decode_status(req, rsp, text);
}

int build_sim(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    return build_number_command(args, "sim SLOT", 0x09, req, error);
}

StationOutcome decode_sim(const StationRequest &req, const StationResponse &rsp,
                          std::string *text) {
    // The slot prefixes both texts, so a failure reads, for example, "sim 0: no card (agent result
    // -1)".
    std::string slot = "sim " + std::to_string(req.payload[0]) + ": ";
    return decode_verdict(rsp, slot + "card present", slot + "no card", text);
}

int build_tcard(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    if (!args.empty()) return usage_error(error, "tcard");
    req->sub_cmd = 0x08;
    req->payload = {0x00};
    return 0;
}

StationOutcome decode_tcard(const StationRequest &, const StationResponse &rsp, std::string *text) {
    return decode_verdict(rsp, "memory card present", "no memory card", text);
}

int build_sensor(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    return build_number_command(args, "sensor TYPE", 0x15, req, error);
}

// The verdict is the response byte: 0 the sensor answered, 1 it did not.
StationOutcome decode_sensor(const StationRequest &req, const StationResponse &rsp,
                             std::string *text) {
    // The length only shows that the one verdict byte has come; a length of 1 says nothing about
    // whether the sensor works.
    if (rsp.length != 1 || rsp.bytes.size() != 1) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    std::string name = "sensor " + std::to_string(req.payload[0]) + ": ";
    *text = name + (rsp.bytes[0] == 0 ? "ok" : "failed");
    // Any byte other than 0 counts as failed, and the same test picks the text, so words and
    // outcome agree.
    return rsp.bytes[0] == 0 ? STATION_OK : STATION_FAILED;
}

int build_camera(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *usage =
        "camera select SENSOR | camera enter | camera capture [--out FILE] | camera leave";
    if (args.empty()) return usage_error(error, usage);
    req->sub_cmd = 0x05;
    // Select returns from its own branch because it sends a second byte, the sensor: "camera
    // select 1" sends 04 01. The other actions share the one-byte payload at the end.
    if (args[0] == "select" && args.size() == 2) {
        req->op = CAM_SELECT;
        req->payload = {CAM_SELECT};
        return add_bytes(args, 1, &req->payload, error) ? 0 : -1;
    }
    if (args[0] == "capture" && (args.size() == 1 || (args.size() == 3 && args[1] == "--out"))) {
        req->op = CAM_CAPTURE;
        // The file name is not sent to the agent. It stays in the request until
        // station_print_or_save reads it after the capture.
        if (args.size() == 3) req->out_file = args[2];
    } else if (args[0] == "enter" && args.size() == 1) {
        req->op = CAM_ENTER;
    } else if (args[0] == "leave" && args.size() == 1) {
        req->op = CAM_LEAVE;
    } else {
        return usage_error(error, usage);
    }
    req->payload = {(uint8_t)req->op};
    return 0;
}

// A capture prints its bytes in hexadecimal, or saves them to the --out file.
StationOutcome decode_camera(const StationRequest &req, const StationResponse &rsp,
                             std::string *text) {
    if (req.op != CAM_CAPTURE) return decode_status(req, rsp, text);
    // Zero is a failure here, unlike in decode_status: a capture without bytes has no image to
    // print or save.
    if (rsp.length <= 0) {
        *text = result_text(rsp);
        return STATION_FAILED;
    }
    std::string count = "captured " + std::to_string(rsp.bytes.size()) + " bytes";
    return station_print_or_save(req, rsp, count, " into ", text);
}

// Each entry holds the name, the usage, the help, the builder and the decoder. Keep the last two
// matched: several decoders read the payload at the positions their own builder filled. Names must
// differ, since station_find_command returns the first match.
const StationCommand kCommands[] = {
    {"send", "send SUBCMD [HEXBYTES]",
     "Sends one frame of type 0x38 with sub-command SUBCMD (0x00..0xff) and the payload\n"
     "HEXBYTES (hexadecimal, e.g. 3c000201), and prints the agent's signed result on the first\n"
     "line and the response bytes in lower-case hexadecimal on the second (empty when none).\n"
     "Example: station --root ROOT send 0x11 3c000201",
     build_send, decode_send},
    {"version", "version", "Prints the agent's version text (sub-command 0x00, byte 00).",
     build_version, decode_version},
    {"log", "log on|off",
     "Switches the agent's mirror file /data/autotst.log on or off (sub-command 0x00).", build_log,
     decode_status},
    {"gpio", "gpio read PIN SELECTOR | gpio write PIN LEVEL | gpio release PIN",
     "read: sets PIN's direction from SELECTOR and prints its level; write: drives PIN to\n"
     "LEVEL; release: gives PIN back (sub-command 0x07). Example: station --root ROOT gpio read 5 "
     "1",
     build_gpio, decode_gpio},
    {"i2c", "i2c read BUS ADDR REG",
     "Reads register REG of the device at address ADDR on bus BUS and prints its value\n"
     "(sub-command 0x11). Numbers in C notation. Example: station --root ROOT i2c read 2 0x3c 0",
     build_i2c, decode_i2c},
    {"lcd", "lcd data WORD | lcd data B1 B2 B3 | lcd mipi on|off",
     "data: sends a 24-bit word (or its three bytes, high first) to the LCD controller;\n"
     "mipi: switches the MIPI link on or off (sub-command 0x02).",
     build_lcd, decode_status},
    {"charger", "charger on|status|off",
     "on: lets the battery charge; off: stops charging; status: whether charge current flows\n"
     "(sub-command 0x12; status takes about a second). Example: station --root ROOT charger status",
     build_charger, decode_charger},
    {"sim", "sim SLOT",
     "Asks the modem whether SIM slot SLOT (0 the first) holds a card (sub-command 0x09).\n"
     "Example: station --root ROOT sim 0",
     build_sim, decode_sim},
    {"tcard", "tcard", "Checks that a memory card is in the slot (sub-command 0x08).", build_tcard,
     decode_tcard},
    {"sensor", "sensor TYPE",
     "Opens the sensors and switches on the first sensor of TYPE (1 accelerometer, 2 magnetic\n"
     "field, 5 light, 8 proximity), then closes them (sub-command 0x15).\n"
     "Example: station --root ROOT sensor 1",
     build_sensor, decode_sensor},
    {"camera", "camera select SENSOR | camera enter | camera capture [--out FILE] | camera leave",
     "The camera test mode (sub-command 0x05), in this order: select the sensor (0 back,\n"
     "1 front), enter the test mode, capture (prints the first 768 bytes of the image in\n"
     "hexadecimal, or saves them to FILE), leave. Example: station --root ROOT camera select 1",
     build_camera, decode_camera},
    {"audio", STATION_AUDIO_USAGE, STATION_AUDIO_HELP, build_audio, decode_audio},
    {"keypad", "keypad open|read|close",
     "open: starts watching the keypad; read: prints the last key with its row, column and\n"
     "GPIO (a key stays for about 2 s after its press); close: stops (sub-command 0x01).\n"
     "Example: station --root ROOT keypad read",
     build_keypad, decode_keypad},
    {"light", "light lcd|buttons LEVEL",
     "Sets the LCD or the buttons backlight to LEVEL (0..255, 0 off); the other backlight goes\n"
     "dark (sub-command 0x0C). Example: station --root ROOT light lcd 128",
     build_light, decode_lkbv},
    {"vibrator", "vibrator SECONDS",
     "Runs the vibrator for SECONDS (1..255), or stops it with 0 (sub-command 0x0C).",
     build_vibrator, decode_lkbv},
    {"flash", "flash VALUE",
     "Writes VALUE (0..255) to the camera flash test driver (sub-command 0x0C).", build_flash,
     decode_lkbv},
    {"headset", "headset", "Prints what the headset jack holds (sub-command 0x0C).", build_headset,
     decode_lkbv},
    {"bt", STATION_BT_USAGE, STATION_BT_HELP, build_bt, decode_radio},
    {"wifi", STATION_WIFI_USAGE, STATION_WIFI_HELP, build_wifi, decode_radio},
    {"fm", STATION_FM_USAGE, STATION_FM_HELP, build_fm, decode_radio},
    {"gps", STATION_GPS_USAGE, STATION_GPS_HELP, build_gps, decode_radio},
};

}  // namespace

// Returns -1 when the exchange itself fails and 0 when the agent has answered, even with a
// negative result: that is left for the decoder to judge. A negative answer is asked again until
// req.wait_ms is used up.
int station_exchange(StationConn *conn, const StationRequest &req, int reply_ms,
                     StationWaitProgress progress, void *progress_ctx, StationResponse *rsp,
                     std::string *error) {
    using Clock = std::chrono::steady_clock;
    // A request with its own run function takes over the whole exchange; neither the repeats below
    // nor the progress callback apply to it.
    if (req.run) return req.run(conn, req, reply_ms, rsp, error);
    // Taken before the first exchange, so time spent waiting for replies counts towards wait_ms.
    // The steady clock keeps a change of the system time from altering the wait.
    const auto start = Clock::now();
    const int kIntervalMs = 200;  // the agent answers at once: this is only the pace of asking
    for (;;) {
        // A failed exchange ends the wait at once; only negative answers are retried.
        if (station_transact(conn, req.sub_cmd, req.payload, reply_ms, rsp, error) != 0) return -1;
        int64_t waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Stops when the next pause would pass the limit, so with wait_ms 0 the agent is asked
        // once. With wait_ms 1000, an answer at 700 ms leads to another try (900 is within the
        // limit), one at 850 ms does not (1050 is over).
        if (rsp->length >= 0 || waited + kIntervalMs > req.wait_ms) return 0;
        if (progress) progress(progress_ctx, waited, req.wait_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
    }
}

// The table is static, so the pointer stays valid for the program's life. count is written
// unconditionally and must not be null.
const StationCommand *station_commands(size_t *count) {
    *count = sizeof kCommands / sizeof kCommands[0];
    return kCommands;
}

// The match is exact, upper and lower case included; an unknown name gives nullptr, which the
// caller must check.
const StationCommand *station_find_command(const std::string &name) {
    for (const auto &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Accepts min and max themselves, and writes *out only on success.
bool station_parse_number(const std::string &text, long min, long max, long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    // Base 0 reads C notation: "0x3c" is 60 and "010" is 8. "08" is refused, because 8 is no octal
    // digit and *end then points at it.
    long v = strtol(text.c_str(), &end, 0);
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

StationOutcome station_print_or_save(const StationRequest &req, const StationResponse &rsp,
                                     const std::string &what, const char *saved_as,
                                     std::string *text) {
    // Without a file the bytes follow the description on a second line; this path can't fail.
    if (req.out_file.empty()) {
        *text = what + "\n" + station_hex(rsp.bytes);
        return STATION_OK;
    }
    // An existing file of that name is emptied; "b" keeps the bytes unchanged on platforms that
    // translate line ends.
    FILE *out = fopen(req.out_file.c_str(), "wb");
    bool saved = out && fwrite(rsp.bytes.data(), 1, rsp.bytes.size(), out) == rsp.bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here; success can't
    // be reported before it.
    if (out && fclose(out) != 0) saved = false;
    if (!saved) {
        *text = what + ", but " + req.out_file + " could not be written: " + strerror(errno);
        return STATION_FAILED;
    }
    *text = what + saved_as + req.out_file;
    return STATION_OK;
}
