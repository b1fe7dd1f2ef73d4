// The web view's watcher and event streams (see web_view.h): the watcher notes what changed
// in the root and wakes the streams, and each stream sends its page what it has not seen yet.
#include "sim/sim.h"

#if SIM_WEB_VIEW

#include <chrono>
#include <memory>
#include <sys/stat.h>

#include "sim/core/web_data.h"
#include "sim/core/web_view.h"

namespace {

constexpr int kWatchMs = 40;       // how often the root is looked at while a page is open
constexpr int kIdleWatchMs = 250;  // and while none is
constexpr int kVerdictRecheckMs = 2000;
constexpr int kStreamWaitMs = 250;  // an event stream notices a stop within this time
constexpr int kPingMs = 2000;       // and a closed page within this time

// A stat signature of a file, to notice that someone wrote it.
struct FileMark {
    long long ino = -1, size = -1, mtime_ns = -1;
    bool operator!=(const FileMark &o) const {
        return ino != o.ino || size != o.size || mtime_ns != o.mtime_ns;
    }
};

// A missing file gives the mark with all three fields at -1, so a file that appears, vanishes or
// is replaced under another inode number differs from its last mark just as a rewritten one does.
// The modification time is taken in nanoseconds, to catch a rewrite that keeps the size.
FileMark mark_of(const std::string &file) {
    struct stat st;
    FileMark m;
    if (stat(file.c_str(), &st) != 0) return m;
    m.ino = (long long)st.st_ino;
    m.size = (long long)st.st_size;
    m.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return m;
}

// What one open event stream has already sent.
struct StreamClient {
    long frame_seq = -1, verdict_seq = -1, log_seq = -1, modem_seq = -1;
    // Each stream reads the files with cursors of its own, so a page that opens late or falls
    // behind takes no text away from another.
    TailCursor log_cursor, modem_cursor;
    bool first_log = true, first_modem = true;
    std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// A blank line ends an event, so the data has to stay on one line. JSON writes a line break within
// a string as an escape, which lets log text of several lines travel in one event.
std::string sse_event(const char *name, const nlohmann::json &data) {
    return std::string("event: ") + name + "\ndata: " + web_json_text(data) + "\n\n";
}

// One step of an event stream: waits for a change (or a short while), then writes what the
// page has not seen yet. False when the page has gone.
bool stream_step(SimWeb *w, StreamClient *c, httplib::DataSink &sink) {
    std::string out;
    bool log_changed, modem_changed;
    {
        std::unique_lock<std::mutex> guard(w->lock);
        w->wake.wait_for(guard, std::chrono::milliseconds(kStreamWaitMs), [&] {
            return w->stopping || w->frame_seq != c->frame_seq ||
                   w->verdict_seq != c->verdict_seq || w->log_seq != c->log_seq ||
                   w->modem_seq != c->modem_seq;
        });
        // The lock is given up before the sink is used. Returning true after done() ends the
        // response in the regular way, where false would count as a failed write.
        if (w->stopping) {
            guard.unlock();
            sink.done();
            return true;
        }
        // Only the latest finding is kept, so a slow page skips the ones between: if frame_seq
        // went from 5 to 8 since its last step, it gets one event, for 8. The number is noted only
        // when there was something to send.
        if (w->frame_seq != c->frame_seq && !w->frame_info.is_null()) {
            out += sse_event("frame", w->frame_info);
            c->frame_seq = w->frame_seq;
        }
        if (w->verdict_seq != c->verdict_seq && !w->verdicts.is_null()) {
            out += sse_event("verdicts", w->verdicts);
            c->verdict_seq = w->verdict_seq;
        }
        log_changed = w->log_seq != c->log_seq;
        modem_changed = w->modem_seq != c->modem_seq;
        // The numbers are noted before the files are read below. A line that arrives during the
        // read raises the number again at the watcher's next look and brings another step; noting
        // them after the read could lose it.
        c->log_seq = w->log_seq;
        c->modem_seq = w->modem_seq;
    }
    // From here on the lock is free, so reading the files and writing to a slow page hold up
    // neither the watcher nor the other streams.
    const struct {
        bool changed;
        const char *event;
        std::string file;
        TailCursor *cursor;
        bool *first;
    } tails[] = {
        {log_changed, "log", web_log_file(w->root), &c->log_cursor, &c->first_log},
        {modem_changed, "modem", web_modem_file(w->root), &c->modem_cursor, &c->first_modem},
    };
    for (const auto &t : tails) {
        if (!t.changed) continue;
        bool reset = false;
        std::string text =
            web_read_tail(t.file, t.cursor, *t.first ? kFirstTailBytes : kTailBytes, &reset);
        // A change may leave no whole line to send, for instance when a writer is in the middle of
        // one. The first read is sent even when empty, with reset set, so the page starts from a
        // known state.
        if (text.empty() && !reset && !*t.first) continue;
        out += sse_event(t.event, {{"text", text}, {"reset", reset || *t.first}});
        *t.first = false;
    }
    auto now = std::chrono::steady_clock::now();
    // A line that begins with a colon is a comment in an event stream, which the browser ignores.
    // It is written because only a write shows that the page has gone. As a quiet step lasts up to
    // 250 ms, the ping comes some 2000 to 2250 ms after the last write.
    if (out.empty() && now - c->last_write > std::chrono::milliseconds(kPingMs)) out = ": ping\n\n";
    if (out.empty()) return true;
    c->last_write = now;
    return sink.write(out.data(), out.size());
}

}  // namespace

// Runs until w->stopping is set. The marks, the digest and the texts of the last round are locals
// that no other thread sees; w->lock guards what is shared and is held except while the root is
// being read.
void web_watch_loop(SimWeb *w) {
    uint64_t digest = 0;
    // A text that is not empty makes the first readable frame count as changed, whatever its
    // digest. The same test reports the first good frame after an error.
    std::string frame_error = "-";
    FileMark log_mark, modem_mark, db_mark, journal_mark, wal_mark;
    auto verdicts_read = std::chrono::steady_clock::time_point();
    std::string verdicts_text;
    const std::string db = w->root + "/productinfo/engtest.db";

    std::unique_lock<std::mutex> guard(w->lock);
    while (!w->stopping) {
        // The wait has no condition, so a notification or a spurious wake merely brings the next
        // look forward. With no page open the loop goes round without reading the root, and the
        // old marks show at the next look what changed meanwhile.
        w->wake.wait_for(guard, std::chrono::milliseconds(w->clients ? kWatchMs : kIdleWatchMs));
        if (w->stopping || w->clients == 0) continue;
        guard.unlock();

        bool frame_changed = false, verdicts_changed = false;
        ScreenFrame f;
        std::string error;
        nlohmann::json info, verdicts;
        if (screen_read_frame(w->root, &f, &error) == 0) {
            uint64_t d = screen_frame_digest(f);
            if (d != digest || !frame_error.empty()) {
                digest = d;
                frame_error.clear();
                frame_changed = true;
                info = web_frame_json(f);
            }
        } else if (error != frame_error) {
            frame_error = error;
            digest = 0;
            frame_changed = true;
            info = {{"error", error}};
        }

        FileMark lm = mark_of(web_log_file(w->root)), mm = mark_of(web_modem_file(w->root));
        bool log_changed = lm != log_mark, modem_changed = mm != modem_mark;
        log_mark = lm;
        modem_mark = mm;

        // SQLite may put a commit in the write-ahead log and leave the database file as it was
        // until a checkpoint, so the files beside it are watched as well.
        FileMark dm = mark_of(db), jm = mark_of(db + "-journal"), wm = mark_of(db + "-wal");
        auto now = std::chrono::steady_clock::now();
        // The timed read helps where the marks stand still: a read that failed because the
        // database was locked would otherwise leave its error on the page until the next write.
        if (dm != db_mark || jm != journal_mark || wm != wal_mark ||
            now - verdicts_read > std::chrono::milliseconds(kVerdictRecheckMs)) {
            db_mark = dm;
            journal_mark = jm;
            wal_mark = wm;
            verdicts_read = now;
            verdicts = web_read_verdicts(w->root);
            std::string text = web_json_text(verdicts);
            // The table is compared as text, error included, so a timed read that finds the same
            // verdicts wakes nobody.
            if (text != verdicts_text) {
                verdicts_text = text;
                verdicts_changed = true;
            }
        }

        guard.lock();
        if (frame_changed) {
            w->frame_seq++;
            info["seq"] = w->frame_seq;
            w->frame_info = info;
        }
        // A finding and its number change together, so no stream sends one twice.
        if (verdicts_changed) {
            w->verdicts = std::move(verdicts);
            w->verdict_seq++;
        }
        // For the two text files only a number is published; each stream fetches the text itself
        // from where its cursor stands.
        if (log_changed) w->log_seq++;
        if (modem_changed) w->modem_seq++;
        if (frame_changed || verdicts_changed || log_changed || modem_changed) w->wake.notify_all();
    }
}

void web_handle_events(SimWeb *w, httplib::Response &res) {
    // The providers below run after this function has returned, so the client's state is shared
    // with them instead of living on this stack. They hold w as a plain pointer, so it must
    // outlive every open stream.
    auto client = std::make_shared<StreamClient>();
    {
        std::lock_guard<std::mutex> guard(w->lock);
        // The test and the increment happen under one lock, so two requests cannot both take the
        // last place. A refused request has not been counted and sets no provider, so nothing is
        // taken off for it later.
        if (w->clients >= kMaxStreams) {
            res.status = 503;
            res.set_header("Cache-Control", "no-store");
            res.set_header("Retry-After", "5");
            std::string why = std::to_string(kMaxStreams) +
                              " pages (event streams) of this handset are open, the most it "
                              "serves at once: close one and reload";
            res.set_content(web_json_text({{"error", why}}), "application/json");
            return;
        }
        w->clients++;
    }
    // Wakes the watcher out of its idle wait of up to 250 ms, so a newly opened page soon gets
    // current findings.
    w->wake.notify_all();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [w, client](size_t, httplib::DataSink &sink) { return stream_step(w, client.get(), sink); },
        [w](bool) {
            // httplib calls this when the response is over, whether it ended well or the page went
            // away, which gives the place back exactly once.
            std::lock_guard<std::mutex> guard(w->lock);
            w->clients--;
        });
}

#endif  // SIM_WEB_VIEW
