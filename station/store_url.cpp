// Store locations: see store_url.h.
#include "station/store_url.h"

namespace {

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Masks the value of every "password=" parameter of a URL's query; the values go to *found.
std::string mask_password_parameters(std::string text, std::vector<std::string> *found) {
    const std::string key = "password=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // Counts only right after '?' or '&', where a parameter's name begins; the same letters
        // inside a value or a path are passed over.
        if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
        size_t start = at + key.size();
        size_t end = text.find_first_of("&#", start);
        if (end == std::string::npos) end = text.size();
        if (found && end > start) found->push_back(text.substr(start, end - start));
        text.replace(start, end - start, "***");
    }
    return text;
}

// The masked URL, with the passwords it held in *found.
std::string masked(const std::string &text, std::vector<std::string> *found) {
    std::string out = text;
    size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        size_t authority = scheme + 3;
        size_t end = out.find_first_of("/?", authority);
        if (end == std::string::npos) end = out.size();
        size_t at = out.rfind('@', end);
        if (at != std::string::npos && at >= authority) {
            size_t colon = out.find(':', authority);
            // A colon after the '@' belongs to the port: "user@host:5432" holds no password and
            // stays as it is.
            if (colon != std::string::npos && colon < at) {
                if (found && at > colon + 1)
                    found->push_back(out.substr(colon + 1, at - colon - 1));
                out.replace(colon + 1, at - colon - 1, "***");
            }
        }
    }
    return mask_password_parameters(out, found);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "p%40ss" is how a URL writes "p@ss".
std::string percent_decoded(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Both digits must lie inside the string, so a '%' too near the end, or one without two
        // hex digits, is copied as it stands. For "%40", 4 << 4 | 0 is 64, the '@'.
        int high = i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
        int low = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (s[i] == '%' && high >= 0 && low >= 0) {
            out += (char)(high << 4 | low);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string store_url_masked(const std::string &text) {
    return masked(text, nullptr);
}

std::string store_url_scrubbed(const StoreUrl &url, std::string message) {
    for (const auto &secret : url.secrets)
        for (size_t at = message.find(secret); !secret.empty() && at != std::string::npos;
             at = message.find(secret, at))
            message.replace(at, secret.size(), "***");
    return message;
}

int store_url_parse(const std::string &text, StoreUrl *url, std::string *error) {
    *url = StoreUrl();
    std::vector<std::string> found;
    // Done before the text is checked, so that the error messages below can name the store by its
    // masked form.
    url->shown = masked(text, &found);
    for (const auto &s : found) {
        url->secrets.push_back(s);
        // Kept in both spellings, since a message may quote the password as written or as decoded;
        // without an escape the two are equal and one entry is enough.
        if (percent_decoded(s) != s) url->secrets.push_back(percent_decoded(s));
    }
    if (text.empty()) {
        if (error) *error = "the results store is empty (a SQLite file, or postgresql://...)";
        return -1;
    }
    if (starts_with(text, "postgresql://") || starts_with(text, "postgres://")) {
        url->kind = STORE_POSTGRES;
        url->target = text;
        return 0;
    }
    if (starts_with(text, "sqlite://")) {
        url->target = text.substr(9);
    } else if (text.find("://") != std::string::npos) {
        if (error)
            *error = "the results store " + url->shown +
                     " is neither a SQLite file nor postgresql://...";
        return -1;
    } else {
        url->target = text;
    }
    if (url->target.empty()) {
        if (error) *error = "the results store " + url->shown + " names no file";
        return -1;
    }
    return 0;
}
