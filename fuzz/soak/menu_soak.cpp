// The menu's soak: the real factorymenu in one simulated handset runs the whole-phone test RUNS
// times (200 by default), driven only by keys as an operator would: each item is answered
// with keys until it ends, passes and fails taking turns from run to run so that every run
// changes the stored verdicts. After every run each verdict the program reported must be in
// the database. The program's descriptors and memory are sampled after the first run and at
// the end.
//
//   menu_soak [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "fuzz/soak/soak_support.h"
#include "sim/sim.h"

namespace {

constexpr int kItems = 15;
constexpr int kInteractive = 11;  // items 0 to 10; 11 to 14 judge themselves afterwards
const char *const kBackground[] = {"TEST_SDCARD", "TEST_SIMCARD", "TEST_WIFI", "TEST_BT"};

// The log as it grows, read from where the last look ended.
class LogTail {
  public:
    explicit LogTail(const std::string &file) : file_(file) {}
    // Everything new since the last call is appended to the text of the current run.
    void update() {
        std::ifstream in(file_, std::ios::binary);
        in.seekg((std::streamoff)offset_);
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset_ += more.size();
        text_ += more;
    }
    void new_run() { text_.clear(); }
    const std::string &text() const { return text_; }
    // Waits for `needle` in the current run's text after position `from`; its position or npos.
    size_t wait_for(const std::string &needle, int timeout_ms, size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            update();
            size_t at = text_.find(needle, from);
            if (at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() > end) return std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    std::string file_;
    size_t offset_ = 0;
    std::string text_;
};

int count(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The number after `needle` in the text from `at` on; -1 when absent.
int number_after(const std::string &text, const std::string &needle, size_t at) {
    size_t p = text.find(needle, at);
    return p == std::string::npos ? -1 : atoi(text.c_str() + p + needle.size());
}

std::map<std::string, int> stored_verdicts(const std::string &db_file) {
    std::map<std::string, int> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name, value FROM factorytest", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *name = sqlite3_column_text(st, 0);
                if (name) rows[(const char *)name] = sqlite3_column_int(st, 1);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

bool key(const SoakRoot &root, const char *name) {
    std::string error;
    if (sim_key(root.path(), name, &error) == 0) return true;
    fprintf(stderr, "menu_soak: key %s: %s\n", name, error.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 200;
    if (runs < 1) runs = 1;
    SoakRoot root;
    if (!root.ok()) return 2;
    mkdir(root.host("/productinfo").c_str(), 0755);
    SoakProgram menu(FACTORYMENU_BIN, root, root.host("/menu.out"));
    LogTail log(root.host("/sim/log/main.log"));
    if (log.wait_for("==== eng_bt_wifi_end ====", 60000) == std::string::npos) {
        fprintf(stderr, "menu_soak: the program did not start\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the root menu is drawn
    // The items' names in the database, as the start-up listed them ("<3>-TEST_BCAMERA,0").
    std::string keys[kItems];
    for (int i = 0; i < kItems; i++) {
        std::string tag = "<" + std::to_string(i) + ">-";
        size_t at = log.text().find(tag);
        if (at == std::string::npos) {
            fprintf(stderr, "menu_soak: the start-up did not list item %d\n", i);
            return 2;
        }
        at += tag.size();
        keys[i] = log.text().substr(at, log.text().find(',', at) - at);
    }

    int expected[kItems];
    for (int &e : expected) e = 0;
    long checked = 0, wrong = 0;
    int done = 0;
    ProcessSample first, last;
    auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < runs && menu.running() && !soak_interrupted(); run++) {
        log.new_run();
        const bool pass = run % 2 == 0;
        // Answers: the verdict key first, the six keys of the key test, back last (it ends an
        // item that refuses the verdict key).
        const char *answers[] = {pass ? "menu" : "home", "volumedown", "volumeup", "power",
                                 pass ? "home" : "menu", "back"};
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; attempt++) {
            if (!key(root, "power")) break;  // the first root row: the whole-phone test
            started = log.wait_for("Do, id=0", 3000) != std::string::npos;
        }
        if (!started) {
            fprintf(stderr, "menu_soak: run %d did not start\n", run + 1);
            break;
        }
        bool stuck = false;
        for (int item = 0; item < kInteractive && !stuck; item++) {
            log.wait_for("Do, id=" + std::to_string(item), 10000);
            for (int k = 0; count(log.text(), "[auto_all_test] result=") < item + 1; k++) {
                if (soak_interrupted()) {
                    stuck = true;
                    break;
                }
                if (k >= 60 || !menu.running()) {
                    fprintf(stderr, "menu_soak: run %d: item %d does not end\n", run + 1, item);
                    stuck = true;
                    break;
                }
                key(root, answers[k % 6]);
                log.wait_for("[auto_all_test] result=", 300,
                             item == 0 ? 0 : log.text().rfind("[auto_all_test] result=") + 1);
            }
        }
        if (stuck) break;
        if (log.wait_for("[auto_all_test] TEST_BT: result=", 30000) == std::string::npos) {
            fprintf(stderr, "menu_soak: run %d: no background verdicts\n", run + 1);
            break;
        }
        // What this run reported: results of 1 or 2 are stored, 0 leaves the stored one.
        const std::string &text = log.text();
        size_t at = 0;
        for (int item = 0; item < kInteractive; item++) {
            at = text.find("[auto_all_test] result=", at);
            int r = number_after(text, "[auto_all_test] result=", at);
            at++;
            if (r == 1 || r == 2) expected[item] = r;
        }
        for (const char *k : kBackground) {
            int r = number_after(text, std::string("[auto_all_test] ") + k + ": result=", 0);
            for (int i = 0; i < kItems; i++)
                if ((r == 1 || r == 2) && keys[i] == k) expected[i] = r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        key(root, "volumeup");  // leaves the result screen for the root menu
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        std::map<std::string, int> stored = stored_verdicts(root.host("/productinfo/engtest.db"));
        for (int i = 0; i < kItems; i++) {
            if (expected[i] == 0) continue;
            checked++;
            auto it = stored.find(keys[i]);
            if (it == stored.end() || it->second != expected[i]) {
                wrong++;
                fprintf(stderr, "menu_soak: run %d: %s reported %d, stored %s\n", run + 1,
                        keys[i].c_str(), expected[i],
                        it == stored.end() ? "nothing" : std::to_string(it->second).c_str());
            }
        }
        done++;
        if (done == 1) first = sample_process(menu.pid());
        if (done % 20 == 0) {
            printf("  %d runs, %ld verdicts checked\n", done, checked);
            fflush(stdout);
        }
    }
    last = sample_process(menu.pid());
    bool alive = menu.running();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int crashes = alive ? 0 : 1;
    printf(
        "menu soak: whole-phone runs: %d of %d in %.0f s, verdicts checked: %ld, missing or "
        "wrong in the database: %ld\n",
        done, runs, seconds, checked, wrong);
    printf("menu soak: descriptors: %s\n",
           describe_change(first.descriptors, last.descriptors, "").c_str());
    printf("menu soak: resident memory: %s\n",
           describe_change(first.rss_kb, last.rss_kb, " kB").c_str());
    printf("menu soak: crashes: %d\n", crashes);
    return crashes || wrong || done < runs ? 1 : 0;
}
