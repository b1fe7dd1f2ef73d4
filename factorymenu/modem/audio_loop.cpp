// The modem's audio loop request: the modem plays what a microphone hears straight back to a
// loudspeaker or the headset, with no audio path of the handset in between. The phone loopback
// and headset items switch it; the answer tells nothing they act on.
#include <cstddef>
#include <cstdio>

#include "factorymenu/factory_log.h"
#include "factorymenu/modem/modem.h"

namespace {

constexpr size_t kLoopCommandSize = 89;

}  // namespace

int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay) {
    if (vol > AUDIO_LOOP_MAX_VOL) vol = AUDIO_LOOP_MAX_VOL;
    LOGD("[%s]:en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d\n\n", "at_cmd_audio_loop", en, mode,
         vol, type, format, delay);
    char cmd[kLoopCommandSize];
    snprintf(cmd, sizeof cmd, "AT+SPVLOOP=%d,%d,%d,%d,%d,%d", en, mode, vol, type, format, delay);
    modem_send_at(-1, cmd, nullptr, 0, 0);
    return 0;
}
