// Reading back the input event records the simulator writes into an event FIFO: the 16-byte
// records of the handset (32-bit seconds and microseconds, type, code, value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InputRecord {
    int32_t sec;
    int32_t usec;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(InputRecord) == 16, "input event records are 16 bytes");

// Reads the records waiting in a descriptor (non-blocking after the first `timeout_ms` wait
// for data): all of them, at most `max`.
std::vector<InputRecord> read_input_records(int fd, size_t max = 1024, int timeout_ms = 1000);
// Opens a handset path of the current root as the programs do (read-write for a FIFO, never
// blocking) and reads what is waiting there.
std::vector<InputRecord> read_input_node(const std::string &handset_path, size_t max = 1024,
                                         int timeout_ms = 1000);
