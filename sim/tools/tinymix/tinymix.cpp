// tinymix [-D CARD] [CONTROL [VALUE...]]: lists, reads or sets the numbered mixer controls of
// a simulated sound card. The mixer is the card's file in the root (see
// sim/areas/sound_cards.h); every change is also recorded in the root's mixer log, so tests
// and developers can see what the programs asked for and in which order.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "sim/areas/sound_cards.h"
#include "platform/emulation/record_line.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: tinymix [-D CARD] [CONTROL [VALUE...]]\n"
    "Without CONTROL lists every mixer control of sound card CARD (default 0) as \"ID\\tVALUE\";\n"
    "with CONTROL (a number) prints its value; with VALUEs sets it.\n";

// The value is the line's text after the first space, kept unparsed, so a control with several
// numbers is listed and written back as it was read.
struct Control {
    long id;
    std::string value;
};

// Takes the whole text or nothing: "12" gives 12, while "12x" stops at the x, an empty text is
// refused at once and an out-of-range number sets errno. On failure *out keeps its old value.
bool parse_number(const char *text, long *out) {
    if (!*text) return false;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno) return false;
    *out = v;
    return true;
}

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    return text;
}

// Each line splits at its first space: "5 10 20" becomes id 5 with value "10 20". Lines with no
// space or no numeric id are left out, and since a set rewrites the file from this list, they do
// not survive it.
std::vector<Control> parse_mixer(const std::string &text) {
    std::vector<Control> controls;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t space = line.find(' ');
        long id;
        if (space == std::string::npos || !parse_number(line.substr(0, space).c_str(), &id))
            continue;
        controls.push_back({id, line.substr(space + 1)});
    }
    return controls;
}

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "tinymix", kUsage) != 0) return tool_exit_code;
    long card = 0;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "-D") == 0) {
        if (arg + 1 >= argc || !parse_number(argv[arg + 1], &card))
            return tool_error("tinymix", "-D wants a card number");
        arg += 2;
    }
    // Checked while still a long, so the cast to int below cannot turn a huge number into a valid
    // card.
    if (card < 0 || card > 31) return tool_error("tinymix", "no sound card %ld", card);
    std::string mixer = handset_path(sound_mixer_file((int)card));
    // Kept locked for the whole read-change-write, so two mixers never lose a change.
    int fd = open(mixer.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return tool_error("tinymix", "cannot open the mixer of card %ld", card);
    // Listing and reading take the exclusive lock too, so they never see the file emptied halfway
    // through another tinymix's rewrite.
    flock(fd, LOCK_EX);
    std::vector<Control> controls = parse_mixer(read_all(fd));

    int rc = 0;
    if (arg >= argc) {
        for (const Control &c : controls) printf("%ld\t%s\n", c.id, c.value.c_str());
    } else {
        long id;
        Control *control = nullptr;
        // A CONTROL that is not a number leaves the pointer null, and so ends in the same error as
        // an unknown id. With duplicate ids the last one is used.
        if (parse_number(argv[arg], &id))
            for (Control &c : controls)
                if (c.id == id) control = &c;
        if (!control) {
            rc = tool_error("tinymix", "invalid mixer control: %s", argv[arg]);
        } else if (arg + 1 >= argc) {
            printf("%s\n", control->value.c_str());
        } else {
            std::string value;
            for (int i = arg + 1; i < argc; i++) {
                long v;
                // One bad number drops all the values, so a control is never set in part. Every
                // accepted number adds at least a digit, which makes an empty string a sure sign
                // of failure below.
                if (!parse_number(argv[i], &v)) {
                    value.clear();
                    break;
                }
                // Rebuilt from the parsed numbers, so "007 +3" is stored and logged as "7 3".
                value += (value.empty() ? "" : " ") + std::to_string(v);
            }
            if (value.empty()) {
                rc = tool_error("tinymix", "invalid value for control %ld", id);
            } else {
                control->value = value;
                std::string text;
                for (const Control &c : controls)
                    text += std::to_string(c.id) + " " + c.value + "\n";
                // Emptied first, because a shorter text would leave the old tail behind. Reading
                // moved the file offset to the end, so the write names offset 0 itself.
                if (ftruncate(fd, 0) != 0 ||
                    pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) {
                    rc = tool_error("tinymix", "cannot write the mixer: %s", strerror(errno));
                } else {
                    // Recorded before close gives up the lock, so the log keeps the order in which
                    // the changes reached the card's file.
                    sim_record_line(handset_path(SOUND_MIXER_LOG),
                                    "card " + std::to_string(card) + " control " +
                                        std::to_string(id) + " value " + value + "\n");
                }
            }
        }
    }
    close(fd);
    return rc;
}
