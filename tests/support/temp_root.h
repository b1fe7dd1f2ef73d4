// A fresh handset root for one test, in a new temporary folder, named by HANDSET_ROOT while the
// object lives and removed afterwards (KEEP_TEST_ROOTS keeps it, and says where).
//
// By default the simulator builds the root from a scenario, with everything a handset has. A
// bare root is only marked as a handset root and holds what the test puts there: the platform
// layer needs nothing more, and a screen or input test makes its own devices.
#pragma once

#include <string>

class TempRoot {
  public:
    struct Options {
        // A scenario name in sim/scenarios ("default") or the path of a JSON file.
        std::string scenario = "default";
        // Only the root's mark, no scenario.
        bool bare = false;
    };
    static Options bare() {
        Options o;
        o.bare = true;
        return o;
    }

    explicit TempRoot(const std::string &scenario = "default");
    explicit TempRoot(const Options &options);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // The path on this machine of a handset path.
    std::string host(const std::string &handset_path) const { return path_ + handset_path; }
    // Makes the folders of a handset path (mkdir -p).
    void mkdirs(const std::string &handset_dir) const;
    // The whole text of a file of the root ("" when missing).
    std::string read(const std::string &handset_path) const;
    // Writes a file of the root whole, making its folders first.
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
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timeout_ms(timeout_ms));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
