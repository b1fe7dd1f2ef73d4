// Store locations: see store_url.h.
#include "station/store_url.h"

namespace {

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Masks the value of every "password=" parameter of a URL's query.
std::string mask_password_parameters(std::string text) {
    const std::string key = "password=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
        size_t start = at + key.size();
        size_t end = text.find_first_of("&#", start);
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, "***");
    }
    return text;
}

}  // namespace

std::string store_url_masked(const std::string &text) {
    std::string out = text;
    size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        size_t authority = scheme + 3;
        size_t end = out.find_first_of("/?", authority);
        if (end == std::string::npos) end = out.size();
        size_t at = out.rfind('@', end);
        if (at != std::string::npos && at >= authority) {
            size_t colon = out.find(':', authority);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    return mask_password_parameters(out);
}

int store_url_parse(const std::string &text, StoreUrl *url, std::string *error) {
    *url = StoreUrl();
    url->shown = store_url_masked(text);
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
