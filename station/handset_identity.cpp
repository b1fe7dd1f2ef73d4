// Handset identities: see handset_identity.h.
#include "station/handset_identity.h"

namespace {

// A serial number or IMEI as labels and properties carry them: printable ASCII, no blanks, and
// no longer than a property value can be.
bool label_text(const std::string &s) {
    // An empty text passes, since either part of an identity may be missing; identity_known is
    // what refuses two empty parts.
    if (s.size() > 91) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

StationRequest identity_request() {
    StationRequest req;
    req.sub_cmd = STATION_IDENTITY_SUB_CMD;
    return req;
}

int identity_decode(const StationResponse &rsp, HandsetIdentity *id, std::string *why) {
    // The agent's "neither is known" answer, which is no error: *id and *why stay untouched.
    if (rsp.length <= 0) return 1;
    std::string text(rsp.bytes.begin(), rsp.bytes.end());
    // The first NUL parts the two texts. "SN1\0" keeps its only NUL, as nothing follows it, and
    // gives an empty IMEI; "SN1\0" "35\0" loses the last one.
    size_t nul = text.find('\0');
    // "SERIAL\0IMEI\0": the terminator some writers add after the last text.
    if (nul != std::string::npos && text.size() > nul + 1 && text.back() == '\0') text.pop_back();
    if (nul == std::string::npos || text.find('\0', nul + 1) != std::string::npos) {
        if (why) *why = "the identity answer is not a serial number and an IMEI apart by a NUL";
        return -1;
    }
    HandsetIdentity got;
    got.serial = text.substr(0, nul);
    got.imei = text.substr(nul + 1);
    got.source = IDENTITY_AGENT;
    if (!label_text(got.serial) || !label_text(got.imei)) {
        if (why) *why = "the identity answer holds characters no serial number or IMEI has";
        return -1;
    }
    // A lone NUL gets here: the layout is right but both texts are empty, so it counts as unknown
    // and not as a bad answer.
    if (!identity_known(got)) return 1;
    *id = got;
    return 0;
}

int identity_parse(const std::string &text, IdentitySource source, HandsetIdentity *id,
                   std::string *error) {
    HandsetIdentity got;
    got.source = source;
    size_t comma = text.find(',');
    // Without a comma, npos makes substr take the whole text as the serial number.
    got.serial = text.substr(0, comma);
    if (comma != std::string::npos) got.imei = text.substr(comma + 1);
    if (!identity_known(got) || !label_text(got.serial) || !label_text(got.imei)) {
        if (error)
            *error = "\"" + text +
                     "\" is not a handset identity (SERIAL, SERIAL,IMEI or ,IMEI; printable, "
                     "without blanks)";
        return -1;
    }
    *id = got;
    return 0;
}

bool identity_known(const HandsetIdentity &id) {
    return !id.serial.empty() || !id.imei.empty();
}

// Empty parts never match, or two handsets without an IMEI would pass for one. One equal part is
// enough, even when the other part differs; identity_agrees is the stricter test.
bool identity_same_handset(const HandsetIdentity &a, const HandsetIdentity &b) {
    return (!a.serial.empty() && a.serial == b.serial) || (!a.imei.empty() && a.imei == b.imei);
}

bool identity_agrees(const HandsetIdentity &given, const HandsetIdentity &answered,
                     std::string *why) {
    // Stays empty while the parts agree, so *why is cleared on success. A serial number against an
    // answer with only an IMEI has nothing to compare and agrees.
    std::string diff;
    if (!given.serial.empty() && !answered.serial.empty() && given.serial != answered.serial)
        diff =
            "serial number " + given.serial + ", the handset answers \"" + answered.serial + "\"";
    if (!given.imei.empty() && !answered.imei.empty() && given.imei != answered.imei)
        diff += (diff.empty() ? "" : "; ") + std::string("IMEI ") + given.imei +
                ", the handset answers \"" + answered.imei + "\"";
    if (why) *why = diff;
    return diff.empty();
}

// The prefix keeps a serial number and an IMEI of the same digits apart. A handset known first by
// its IMEI alone gets another key once its serial number is known.
std::string identity_key(const HandsetIdentity &id, const std::string &root) {
    if (!id.serial.empty()) return "serial:" + id.serial;
    if (!id.imei.empty()) return "imei:" + id.imei;
    return "root:" + root;
}

std::string identity_label(const HandsetIdentity &id, const std::string &root) {
    if (!identity_known(id)) return "no identity (" + root + ")";
    std::string label;
    if (!id.serial.empty()) label = "SN " + id.serial;
    if (!id.imei.empty()) label += (label.empty() ? "" : ", ") + std::string("IMEI ") + id.imei;
    return label;
}

const char *identity_source_name(IdentitySource s) {
    switch (s) {
        case IDENTITY_AGENT:
            return "agent";
        case IDENTITY_DUT:
            return "dut";
        case IDENTITY_BARCODE:
            return "barcode";
        default:
            return "none";
    }
}

IdentitySource identity_source_from_name(const std::string &name) {
    // Compares with identity_source_name, so the spellings live in one place; a new source must be
    // added both there and to this list. "none" and unknown names fall through to IDENTITY_NONE.
    for (IdentitySource s : {IDENTITY_AGENT, IDENTITY_DUT, IDENTITY_BARCODE})
        if (name == identity_source_name(s)) return s;
    return IDENTITY_NONE;
}
