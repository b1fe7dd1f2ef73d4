// A fresh handset root for one test: made from a scenario in a new temporary folder, named by
// HANDSET_ROOT while the object lives, and removed afterwards.
#pragma once

#include <string>

class TempRoot {
public:
    // `scenario` is a name in sim/scenarios ("default") or a path to a JSON file.
    explicit TempRoot(const std::string &scenario = "default");
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // The path on this machine of a handset path.
    std::string host(const std::string &handset_path) const { return path_ + handset_path; }
    // The whole text of a file of the root ("" when missing).
    std::string read(const std::string &handset_path) const;
    void write(const std::string &handset_path, const std::string &text) const;
    // The root's log so far.
    std::string log() const { return read("/sim/log/main.log"); }
    // Waits until the log holds `text`; false after `timeout_ms`.
    bool wait_for_log(const std::string &text, int timeout_ms = 5000) const;

private:
    std::string path_;
};

// Waits until pred() holds, polling every few milliseconds; false after timeout_ms.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 5000);

#include <chrono>
#include <cstdlib>
#include <thread>

// Sanitizer and emulated builds run several times slower: their test stages set
// TEST_TIMEOUT_SCALE, and every wait of the tests stretches by it. A passing test never waits
// longer for it; only a failing one takes longer to give up.
inline int test_timeout_ms(int timeout_ms) {
    static const int scale = [] {
        const char *env = getenv("TEST_TIMEOUT_SCALE");
        int v = env ? atoi(env) : 1;
        return v > 0 ? v : 1;
    }();
    return timeout_ms * scale;
}

template <typename Pred>
bool wait_until(Pred pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(test_timeout_ms(timeout_ms));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
