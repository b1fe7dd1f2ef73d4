// The handset's identity: see modem_identity.h.
//
// The modem answers "AT+CGSN" with the digits alone on a line; some modems put "+CGSN: " and
// quotes around them, which are taken off. A line of any other shape is not the IMEI, so an
// unsolicited report never passes for one.
#include "testagent/devices/modem_identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/properties.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/modem_channel.h"

namespace {

// The IMEI's digits in a line, or "" when the line is not an IMEI.
std::string imei_of(const char *line, size_t len) {
    std::string text(line, len);
    if (text.compare(0, 6, "+CGSN:") == 0) text.erase(0, 6);
    size_t begin = text.find_first_not_of(" \"");
    size_t end = text.find_last_not_of(" \"");
    if (begin == std::string::npos) return "";
    text = text.substr(begin, end + 1 - begin);
    if (text.size() < IMEI_DIGITS_MIN || text.size() > IMEI_DIGITS_MAX) return "";
    for (char c : text)
        if (!isdigit((unsigned char)c)) return "";
    return text;
}

bool is_imei_line(const char *line, size_t len) {
    return !imei_of(line, len).empty();
}

const ModemQuery kImeiQuery = {"modemReadImei", IMEI_REQUEST, is_imei_line};

}  // namespace

int modemReadImei(char *imei, size_t size) {
    imei[0] = '\0';
    int ret = -1;
    char answer[MODEM_ANSWER_MAX + 1];
    UniqueFd channel(modemChannelOpen(IMEI_CHANNEL, __func__));
    if (channel.valid()) ret = modemChannelAsk(channel.get(), kImeiQuery, answer);
    if (channel.valid() && ret == 0) {
        // Only a whole line: an answer cut off at the time limit may have lost its last digits.
        const size_t line = strcspn(answer, "\r\n");
        std::string digits = answer[line] ? imei_of(answer, line) : "";
        if (digits.empty() || digits.size() >= size) {
            ret = -4;
        } else {
            snprintf(imei, size, "%s", digits.c_str());
            ret = (int)digits.size();
        }
    }
    DBGMSG("imei = '%s', ret = %d\n", imei, ret);
    return ret;
}

int identityReadSerial(char *serial, size_t size) {
    char value[PROPERTY_VALUE_MAX];
    property_get(IDENTITY_SERIAL_PROPERTY, value, "");
    size_t n = strlen(value);
    bool printable = n > 0 && n < size;
    for (size_t i = 0; printable && i < n; i++) printable = value[i] > ' ' && value[i] < 0x7f;
    serial[0] = '\0';
    if (!printable) {
        if (n > 0)
            ERRMSG("%s holds what no label carries: '%s'\n", IDENTITY_SERIAL_PROPERTY, value);
        return -1;
    }
    snprintf(serial, size, "%s", value);
    return (int)n;
}
