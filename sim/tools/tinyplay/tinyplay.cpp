// tinyplay FILE [-D CARD] [-d DEVICE] [-p PERIOD_SIZE] [-n PERIODS]: plays a PCM WAV file on a
// simulated sound card. The card must exist in the root's sound directory; the sound takes as
// long as the file lasts, and each finished playback is recorded in the root's playback log
// (see sim/areas/sound_cards.h) with the file and its length.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/paths.h"
#include "sim/areas/sound_cards.h"
#include "platform/emulation/record_line.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: tinyplay FILE [-D CARD] [-d DEVICE] [-p PERIOD_SIZE] [-n PERIODS]\n"
    "Plays the PCM WAV file FILE on sound card CARD (default 0), device DEVICE (default 0).\n";

// After a successful read_wav the first three are nonzero. data_bytes is the size the data chunk's
// header states; the samples themselves are not read.
struct WavInfo {
    uint32_t channels, rate, bits, data_bytes;
};

// Reads a little-endian number of up to four bytes, highest byte first: 44 AC 00 00 (hex) gives
// 0xAC44, which is 44100.
uint32_t le(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// Reads the chunks of a RIFF WAVE file up to its data chunk. Returns 0, or -1 with *why set.
int read_wav(const char *path, WavInfo *info, const char **why) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        *why = strerror(errno);
        return -1;
    }
    unsigned char head[12];
    bool fmt_seen = false;
    // Stays -1 until a data chunk follows a usable format, so every break before that reports
    // failure with the reason last set.
    int rc = -1;
    *why = "not a RIFF WAVE file";
    if (fread(head, 1, 12, f) == 12 && memcmp(head, "RIFF", 4) == 0 &&
        memcmp(head + 8, "WAVE", 4) == 0) {
        unsigned char chunk[8];
        // Each chunk starts with a four-byte name and a four-byte size that does not count this
        // header. Running out of chunks before the data ends the loop as a failure.
        while (fread(chunk, 1, 8, f) == 8) {
            uint32_t size = le(chunk + 4, 4);
            if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                unsigned char fmt[16];
                if (fread(fmt, 1, 16, f) != 16) break;
                // Format tag 1 is plain PCM; any other tag is refused, because the playing time is
                // worked out from the sample size.
                if (le(fmt, 2) != 1) {
                    *why = "not PCM";
                    break;
                }
                info->channels = le(fmt + 2, 2);
                info->rate = le(fmt + 4, 4);
                info->bits = le(fmt + 14, 2);
                fmt_seen = true;
                // Skips what the format chunk holds beyond the 16 bytes read, plus the pad byte
                // that follows an odd-sized chunk: size 18 skips 2, size 17 skips 1 + 1.
                if (fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR) != 0) break;
            } else if (memcmp(chunk, "data", 4) == 0) {
                // The data must come after the format, and zero fields are refused here because
                // main divides by their product.
                if (!fmt_seen || !info->channels || !info->rate || !info->bits) {
                    *why = "no usable format chunk before the data";
                    break;
                }
                info->data_bytes = size;
                rc = 0;
                break;
            } else if (fseek(f, (long)(size + (size & 1)), SEEK_CUR) != 0) {
                break;
            }
        }
    }
    fclose(f);
    return rc;
}

// strtol reads an empty text as 0 without an error, so that case needs its own test.
bool parse_number(const char *text, long *out) {
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (!*text || *end || errno) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "tinyplay", kUsage) != 0) return tool_exit_code;
    const char *file = nullptr;
    // The values of -p and -n land in ignored: they must be numbers but change nothing.
    long card = 0, device = 0, ignored;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Options may stand before or after FILE. The argument after an option is always taken as
        // its value, so "-D -1" gets through here and is refused later by the card check.
        long *target = strcmp(a, "-D") == 0                           ? &card
                       : strcmp(a, "-d") == 0                         ? &device
                       : strcmp(a, "-p") == 0 || strcmp(a, "-n") == 0 ? &ignored
                                                                      : nullptr;
        if (target) {
            if (i + 1 >= argc || !parse_number(argv[i + 1], target))
                return tool_error("tinyplay", "%s wants a number", a);
            i++;
        } else if (a[0] == '-' || file) {
            fputs(kUsage, stderr);
            return 1;
        } else {
            file = a;
        }
    }
    if (!file) {
        fputs(kUsage, stderr);
        return 1;
    }
    // The shell already put absolute paths inside the root; the log shows the handset's view.
    std::string host = handset_path(file);
    std::string shown = handset_unresolve(host.c_str());
    WavInfo wav{};
    const char *why;
    if (read_wav(host.c_str(), &wav, &why) != 0)
        return tool_error("tinyplay", "cannot play %s: %s", shown.c_str(), why);
    struct stat st;
    // The sign is tested first, so no folder is looked up for a negative card. The device has no
    // entry to check against; any number from 0 up is accepted.
    if (card < 0 || handset_stat(sound_card_dir((int)card).c_str(), &st) != 0 || device < 0)
        return tool_error("tinyplay", "unable to open PCM device %ld of card %ld", device, card);

    // Bits are rounded up to whole bytes, so 12-bit samples count as 2. At 44100 Hz, 2 channels
    // and 16 bits this is 176400 bytes a second, and 352800 bytes of data last 2000 ms. The 64-bit
    // types matter: data_bytes * 1000 would overflow 32 bits from about 4.3 MB.
    const uint64_t bytes_per_s = (uint64_t)wav.rate * wav.channels * ((wav.bits + 7) / 8);
    const long ms = (long)((uint64_t)wav.data_bytes * 1000 / bytes_per_s);
    printf("tinyplay: %s: %u channel(s), %u Hz, %u bit, %ld ms on card %ld device %ld\n",
           shown.c_str(), wav.channels, wav.rate, wav.bits, ms, card, device);
    // Without the flush, a reader on a pipe would see the line only after the sound had ended.
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));

    char line[1024];
    snprintf(line, sizeof line, "card=%ld device=%ld file=%s ms=%ld\n", card, device, shown.c_str(),
             ms);
    // Written after the sleep, so a playback killed partway leaves no record.
    if (sim_record_line(handset_path(SOUND_PLAYBACK_LOG), line) != 0)
        return tool_error("tinyplay", "cannot record the playback: %s", strerror(errno));
    return 0;
}
