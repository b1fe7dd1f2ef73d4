// Who the simulated handset is: its serial number (the property "ro.serialno") and its IMEI
// (the modem's answer to "AT+CGSN").
//
// Scenario section "identity" {"serial": TEXT, "imei": 15 DIGITS}, both optional. A part the
// scenario leaves out is made from the root's folder, so every root made from one scenario is a
// handset of its own, and a root made again in the same folder is the same handset again (a
// retest, to the station). An empty text means the handset does not know that part. A serial
// number left out of "identity" may also come from the "properties" section.
#pragma once

#include <string>

struct SimContext;

struct SimIdentity {
    std::string serial;
    std::string imei;
};

// The root's identity. 0, or -1 with a message when the scenario gives one that is not valid.
int sim_identity(const SimContext &ctx, SimIdentity *id, std::string *error);
// Checks: a serial number is printable ASCII without blanks, at most 91 characters; an IMEI is
// 15 digits whose last is the Luhn check digit of the others.
bool sim_serial_valid(const std::string &serial);
bool sim_imei_valid(const std::string &imei);
// The Luhn check digit of an IMEI's first 14 digits.
char sim_imei_check_digit(const std::string &first14);
