// Audio command handlers: testAudioOUT plays the built-in 1 kHz tone or the host's PCM on a
// route until the host stops it; testAudioIN records from a microphone and hands one 1600-byte
// block to the host in four 400-byte pieces.
//
// Relies on the player and recorder of devices/audio.h and the agent's log conventions. Byte 1
// selects the action; the dispatcher hands over only payloads that hold every byte of a known
// one (see core/command_table.cpp).
#include <cstring>

#include "testagent/core/agent_log.h"
#include "testagent/devices/audio.h"
#include "testagent/handlers/handlers.h"

namespace {

constexpr uint32_t kPlayRate = 44100;
constexpr uint32_t kRecordRate = 16000;
constexpr int kRecordBytes = 1600;  // 800 mono samples, 50 ms at 16 kHz
constexpr int kPieceBytes = 400;
constexpr int kPcmOffset = 3;

enum { OUT_ACT_TONE = 1, OUT_ACT_PCM = 2, OUT_ACT_STOP = 3 };
enum { IN_ACT_OPEN = 1, IN_ACT_QUERY = 2, IN_ACT_READ = 3, IN_ACT_CLOSE = 4 };

// One period of a sine, peak about 16470: at 44100 Hz a tone of 44100/44, about 1002 Hz.
constexpr int kToneSamples = 44;
constexpr int kSampleBytes = 2;  // 16-bit little-endian
const int16_t kTonePeriod[kToneSamples] = {
    658,    3019,   5328,   7453,   9468,   11287,  12874,  14185,  15250,  15950,  16418,
    16470,  16274,  15634,  14728,  13584,  12016,  10321,  8398,   6271,   4053,   1754,
    -545,   -2908,  -5214,  -7367,  -9385,  -11203, -12769, -14110, -15183, -15936, -16404,
    -16447, -16220, -15630, -14824, -13630, -12088, -10442, -8517,  -6426,  -4187,  -1882,
};

struct ToneTables {
    uint8_t mono[kToneSamples * kSampleBytes];       // the samples
    uint8_t left[kToneSamples * 2 * kSampleBytes];   // stereo frames: sample, then 0
    uint8_t right[kToneSamples * 2 * kSampleBytes];  // stereo frames: 0, then sample
};

void putSample(uint8_t *p, int16_t v) {
    p[0] = (uint8_t)((uint16_t)v & 0xFF);
    p[1] = (uint8_t)((uint16_t)v >> 8);
}

const ToneTables &toneTables() {
    static const ToneTables tables = [] {
        ToneTables t;
        memset(&t, 0, sizeof t);
        for (int i = 0; i < kToneSamples; i++) {
            putSample(t.mono + kSampleBytes * i, kTonePeriod[i]);
            putSample(t.left + 2 * kSampleBytes * i, kTonePeriod[i]);
            putSample(t.right + 2 * kSampleBytes * i + kSampleBytes, kTonePeriod[i]);
        }
        return t;
    }();
    return tables;
}

struct RecorderBlock {
    int status = -1;  // the last audRcrderOpen's result, -1 when closed
    uint8_t data[kRecordBytes] = {0};
};

RecorderBlock s_record;

}  // namespace

int testAudioOUT(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    (void)rsp;
    (void)rsp_size;
    FunTrace trace(__func__);
    uint8_t out = data[0];
    uint8_t act = data[1];
    uint8_t chl = data_len > 2 ? data[2] : 0;  // a stop comes without it
    INFMSG("out = %d, act = %d, chl = %d\n", out, act, chl);

    const uint8_t *pcm = nullptr;
    uint32_t size = 0;
    int ret = 0;
    switch (act) {
        case OUT_ACT_TONE: {
            const ToneTables &t = toneTables();
            pcm = chl == 0 ? t.mono : chl == 1 ? t.left : t.right;
            size = chl == 0 ? sizeof t.mono : sizeof t.left;
            agentLogUnmirrored("testAudioOUT: tone, %u bytes", size);
            break;
        }
        case OUT_ACT_PCM:
            pcm = data + kPcmOffset;
            size = (uint32_t)(data_len - kPcmOffset);
            agentLogUnmirrored("testAudioOUT: pcm, %u bytes", size);
            break;
        case OUT_ACT_STOP:
            audPlayerClose();
            break;
        default:
            ret = -1;  // the running sound is left alone
            break;
    }
    if (act == OUT_ACT_TONE || act == OUT_ACT_PCM) {
        audPlayerClose();
        if (audPlayerOpen(out, kPlayRate, chl, 0) != 0)
            ret = -1;
        else
            ret = audPlayerPlay(pcm, size) != 0 ? -1 : 0;
    }
    return ret;
}

int testAudioIN(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    uint8_t indev = data[0];
    uint8_t action = data[1];
    agentLogUnmirrored("testAudioIN: input device = %d", indev);

    int ret;
    switch (action) {
        case IN_ACT_OPEN:
            audRcrderClose();
            s_record.status = audRcrderOpen(indev, kRecordRate);
            ret = 0;
            break;
        case IN_ACT_QUERY:
            ret = s_record.status >= 0 ? 0 : -1;
            break;
        case IN_ACT_READ: {
            uint8_t index = data[2];
            INFMSG("index = %d\n", index);
            if (s_record.status < 0) {
                ret = -1;
                break;
            }
            if (index == 0 && audRcrderRecord(s_record.data, kRecordBytes) != 0) {
                ret = -1;
                break;
            }
            int len = kRecordBytes - kPieceBytes * index;
            INFMSG("ret = %d\n", len);
            if (len > kPieceBytes) len = kPieceBytes;
            if (len <= 0) {
                ret = 0;
                break;
            }
            if (!rsp || rsp_size < len) {
                ret = -1;
                break;
            }
            memcpy(rsp, s_record.data + kPieceBytes * index, (size_t)len);
            ret = len;
            break;
        }
        case IN_ACT_CLOSE:
            audRcrderClose();
            s_record.status = -1;
            ret = 0;
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}
