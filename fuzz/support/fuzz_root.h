// What the fuzz targets share: one simulated handset root per fuzzing process, built from a
// scenario the first time it is asked for and removed when the process exits, and a reader of
// fuzz input that hands out bytes, numbers and pieces and runs dry without failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Builds the root once (HANDSET_ROOT names it from then on) and returns its path. A root that
// cannot be built ends the process: no input could be judged without it. The root's log goes
// to /dev/null unless FUZZ_KEEP_LOG is set; KEEP_FUZZ_ROOT keeps the root after the run.
const std::string &fuzz_root(const char *scenario = "default");
// Opens the root's touch panel ("/dev/input/event1" of the default handset) as the input
// thread does; a panel that cannot be opened ends the process.
int fuzz_open_touch_panel();
// The path on this machine of a handset path of that root.
std::string fuzz_host(const std::string &handset_path);
// Writes a file of the root whole; false when it cannot.
bool fuzz_write_file(const std::string &handset_path, const void *data, size_t size);

// Takes fuzz input apart from the front. Past the end every read gives zeros or empty pieces.
class FuzzInput {
  public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t remaining() const { return size_ - pos_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return (uint16_t)(byte() | (byte() << 8)); }
    int32_t i32() { return (int32_t)((uint32_t)u16() | ((uint32_t)u16() << 16)); }
    // The next `n` bytes, or fewer when the input ends first; `*got` says how many.
    const uint8_t *take(size_t n, size_t *got) {
        if (n > remaining()) n = remaining();
        const uint8_t *p = data_ + pos_;
        pos_ += n;
        *got = n;
        return p;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};
