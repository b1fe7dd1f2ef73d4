// The simulated handset's identity: see identity.h.
//
// A made identity is a hash of the root's absolute path, salted apart for the serial number and
// the IMEI. Its IMEI begins with 35 (the reporting body of most handset type codes) and has
// twelve hashed digits: roots of one line are far from ever sharing one.
#include "sim/areas/identity.h"

#include <cstdint>
#include <cstdio>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

constexpr size_t SERIAL_MAX = 91;  // a property value's length
constexpr size_t IMEI_DIGITS = 15;

// FNV-1a, then a finalising mix: folders that differ in their last character (handset-1,
// handset-2) would otherwise get identities that differ in a digit or two.
uint64_t path_hash(const std::string &text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

std::string made_serial(const std::string &root) {
    char text[16];
    snprintf(text, sizeof text, "HS%010llX",
             (unsigned long long)(path_hash("serial:" + root) & 0xFFFFFFFFFFull));
    return text;
}

std::string made_imei(const std::string &root) {
    char text[16];
    snprintf(text, sizeof text, "35%012llu",
             (unsigned long long)(path_hash("imei:" + root) % 1000000000000ull));
    std::string first14 = text;
    return first14 + sim_imei_check_digit(first14);
}

// A part of the "identity" section: the text it gives, or `made` when it gives none.
int identity_part(const nlohmann::json &section, const char *key, const std::string &made,
                  bool (*valid)(const std::string &), const char *what, std::string *out,
                  std::string *error) {
    auto it = section.find(key);
    if (it == section.end() || it->is_null()) {
        *out = made;
        return 0;
    }
    if (!it->is_string() || (!it->get<std::string>().empty() && !valid(it->get<std::string>())))
        return sim_fail(error, "identity.%s must be %s, or \"\" for none", key, what);
    *out = it->get<std::string>();
    return 0;
}

}  // namespace

bool sim_serial_valid(const std::string &serial) {
    if (serial.empty() || serial.size() > SERIAL_MAX) return false;
    for (unsigned char c : serial)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

char sim_imei_check_digit(const std::string &first14) {
    int sum = 0;
    // From the right of the 14 digits, every other one is doubled, beginning with the last.
    for (size_t i = 0; i < first14.size(); i++) {
        int d = first14[first14.size() - 1 - i] - '0';
        if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return (char)('0' + (10 - sum % 10) % 10);
}

bool sim_imei_valid(const std::string &imei) {
    if (imei.size() != IMEI_DIGITS) return false;
    for (char c : imei)
        if (c < '0' || c > '9') return false;
    return sim_imei_check_digit(imei.substr(0, IMEI_DIGITS - 1)) == imei.back();
}

int sim_identity(const SimContext &ctx, SimIdentity *id, std::string *error) {
    const nlohmann::json &section = sim_section(ctx, "identity");
    // A scenario written before it had an identity may name the serial as a property.
    std::string serial = made_serial(ctx.root);
    const nlohmann::json &props = sim_section(ctx, "properties");
    auto given = props.find("ro.serialno");
    if (given != props.end() && given->is_string()) serial = given->get<std::string>();
    if (identity_part(section, "serial", serial, sim_serial_valid,
                      "printable ASCII without blanks, at most 91 characters", &id->serial,
                      error) != 0 ||
        identity_part(section, "imei", made_imei(ctx.root), sim_imei_valid,
                      "15 digits ending in their Luhn check digit", &id->imei, error) != 0)
        return -1;
    return 0;
}
