// Who a handset is: its serial number (the property "ro.serialno") and its IMEI (the modem's
// answer to "AT+CGSN"). Every record of a run names the handset by them, never by the folder or
// port it happened to be tested on, so the retests of one handset on any station are one
// handset's history.
//
// The identity comes from the handset's agent, or from the station's command line (--dut ID,
// the serial number on the handset's label; "SERIAL,IMEI" gives both, ",IMEI" the IMEI alone),
// or from a barcode scanned at a prompt (--dut ask). When both the agent and the line name the
// handset, they must agree: a different handset in the fixture than its label says is refused.
// A handset that nothing names is still tested and its records name its root path instead, with
// a note on the screen and "none" as the identity's source.
//
// The agent's identity command, frame type 0x38, sub-command 0x17, no payload:
//   answer    result = the number of response bytes, then the bytes
//               SERIAL 0x00 IMEI
//             SERIAL is the text of "ro.serialno" and IMEI the digits the modem answered to
//             "AT+CGSN", each printable ASCII without NUL; either may be empty when it is not
//             known, never both (the agent answers -1 then). One trailing NUL is tolerated.
//   failure   result -1, no bytes: neither is known (an agent without the command answers the
//             same way, as for any id without a handler).
#pragma once

#include <string>

#include "station/station_commands.h"

#define STATION_IDENTITY_SUB_CMD 0x17

enum IdentitySource {
    IDENTITY_NONE,     // nothing named the handset: its records name its root path
    IDENTITY_AGENT,    // the handset's agent answered the identity command
    IDENTITY_DUT,      // --dut ID on the command line
    IDENTITY_BARCODE,  // scanned or typed at the prompt of --dut ask
};

struct HandsetIdentity {
    std::string serial;
    std::string imei;
    IdentitySource source = IDENTITY_NONE;
};

// The identity command's request.
StationRequest identity_request();
// The agent's answer: 0 with the identity (source IDENTITY_AGENT), 1 when the agent knows
// neither (or has no such command), -1 when the answer is not of the command's layout (*why).
int identity_decode(const StationResponse &rsp, HandsetIdentity *id, std::string *why);
// What --dut or a scanned barcode gives: "SERIAL", "SERIAL,IMEI" or ",IMEI". -1 with a message
// when it is empty or holds characters no label carries.
int identity_parse(const std::string &text, IdentitySource source, HandsetIdentity *id,
                   std::string *error);

bool identity_known(const HandsetIdentity &id);
// Whether two identities name the same handset: the same serial number or the same IMEI.
bool identity_same_handset(const HandsetIdentity &a, const HandsetIdentity &b);
// Whether what the line said (--dut, a barcode) fits what the agent answered: each part that
// both name must be the same (an agent whose modem is silent answers no IMEI, and the label's
// cannot be checked then). false with the difference in *why.
bool identity_agrees(const HandsetIdentity &given, const HandsetIdentity &answered,
                     std::string *why);
// The key that the results store knows a handset by: "serial:X", else "imei:X", else
// "root:PATH" for a handset without identity.
std::string identity_key(const HandsetIdentity &id, const std::string &root);
// For people: "SN 0123ABC, IMEI 356938035643809", or "no identity (ROOT)".
std::string identity_label(const HandsetIdentity &id, const std::string &root);
const char *identity_source_name(IdentitySource s);  // "agent", "dut", "barcode", "none"
IdentitySource identity_source_from_name(const std::string &name);
