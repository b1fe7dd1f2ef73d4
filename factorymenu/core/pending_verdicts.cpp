// Pending verdicts and their journal: see pending_verdicts.h.
//
// The journal is rewritten whole whenever the set of verdicts that failed to be written
// changes (a new file, flushed, then renamed over the old one), so a power cut leaves either
// the old set or the new one. A verdict is journaled only once its write has failed, so a
// handset whose writes succeed never touches the journal.
#include "factorymenu/core/pending_verdicts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "factorymenu/core/tables.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/results/engtest_db.h"
#include "platform/paths.h"

namespace {

const char kOp[] = "pending_verdicts";
const char kJournalNew[] = PENDING_VERDICTS_PATH ".new";

struct Pending {
    bool held;
    TestResult value;
    bool operator!=(const Pending &o) const { return held != o.held || (held && value != o.value); }
};

Pending s_pending[TEST_ITEM_COUNT] = {};
Pending s_journaled[TEST_ITEM_COUNT] = {};  // what the journal holds
bool s_failed[TEST_ITEM_COUNT] = {};        // the item's last write failed

bool valid_index(int index) {
    return index >= 0 && index < TEST_ITEM_COUNT;
}

int write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    return 0;
}

int store_journal_text(const std::string &text) {
    int fd = handset_open(kJournalNew, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    bool ok = write_all(fd, text) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok &&
        rename(handset_path(kJournalNew).c_str(), handset_path(PENDING_VERDICTS_PATH).c_str()) == 0)
        return 0;
    int saved = errno;
    handset_unlink(kJournalNew);
    errno = saved;
    return -1;
}

// Brings the journal in line with the set, when they differ.
void sync_journal() {
    bool same = true;
    for (int i = 0; i < TEST_ITEM_COUNT; i++) same = same && !(s_pending[i] != s_journaled[i]);
    if (same) return;
    std::string text;
    for (int i = 0; i < TEST_ITEM_COUNT; i++)
        if (s_pending[i].held)
            text += std::string(test_item_table[i].key) + " " + std::to_string(s_pending[i].value) +
                    "\n";
    if (text.empty()) {
        if (handset_unlink(PENDING_VERDICTS_PATH) != 0 && errno != ENOENT) {
            LOGD("[%s] cannot remove %s: %s\n\n", kOp, PENDING_VERDICTS_PATH, strerror(errno));
            return;
        }
    } else if (store_journal_text(text) != 0) {
        // Nothing is lost while the program runs; only a restart would forget them.
        LOGD("[%s] cannot keep the unsaved verdicts in %s: %s\n\n", kOp, PENDING_VERDICTS_PATH,
             strerror(errno));
        return;
    }
    memcpy(s_journaled, s_pending, sizeof s_pending);
}

int index_of_key(const char *key) {
    for (int i = 0; i < TEST_ITEM_COUNT; i++)
        if (strcmp(test_item_table[i].key, key) == 0) return i;
    return -1;
}

}  // namespace

void pending_verdict_put(int index, TestResult value) {
    if (!valid_index(index)) return;
    Pending &p = s_pending[index];
    if (p.held && p.value == value) return;
    p.held = true;
    p.value = value;
}

bool pending_verdict_held(int index, TestResult *value) {
    if (!valid_index(index) || !s_pending[index].held) return false;
    if (value) *value = s_pending[index].value;
    return true;
}

int pending_verdict_count() {
    int n = 0;
    for (const Pending &p : s_pending) n += p.held ? 1 : 0;
    return n;
}

int pending_verdict_write(int index) {
    if (!valid_index(index) || !s_pending[index].held) return 0;
    Pending &p = s_pending[index];
    const char *key = test_item_table[index].key;
    if (eng_sql_factorytest_set(key, p.value, index) != 0) {
        LOGD("[%s] %s=%d not saved: %s\n\n", kOp, key, p.value, eng_sql_last_error());
        s_failed[index] = true;
        sync_journal();
        return -1;
    }
    // Only a verdict that failed before is news in the log.
    if (s_failed[index]) LOGD("[%s] %s=%d saved\n\n", kOp, key, p.value);
    s_failed[index] = false;
    p.held = false;
    sync_journal();
    return 0;
}

int pending_verdicts_flush(int first) {
    if (valid_index(first) && pending_verdict_write(first) != 0 && eng_sql_last_error_busy())
        return pending_verdict_count();
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        if (i == first || !s_pending[i].held) continue;
        if (pending_verdict_write(i) != 0 && eng_sql_last_error_busy()) break;
    }
    return pending_verdict_count();
}

void pending_verdicts_load() {
    memset(s_journaled, 0, sizeof s_journaled);
    FILE *f = handset_fopen(PENDING_VERDICTS_PATH, "re");
    if (!f) {
        sync_journal();
        return;
    }
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char key[64];
        int value;
        if (sscanf(line, "%63s %d", key, &value) != 2 || (unsigned)value > RESULT_PASS) continue;
        int index = index_of_key(key);
        if (index < 0) continue;
        s_journaled[index] = Pending{true, value};
        if (s_pending[index].held) continue;
        LOGD("[%s] %s=%d is left from an earlier run\n\n", kOp, key, value);
        s_pending[index] = s_journaled[index];
        s_failed[index] = true;
    }
    fclose(f);
    sync_journal();
}

void pending_verdicts_reset() {
    memset(s_pending, 0, sizeof s_pending);
    memset(s_journaled, 0, sizeof s_journaled);
    memset(s_failed, 0, sizeof s_failed);
}
