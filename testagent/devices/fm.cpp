// FM access: see fm.h. Relies on the module's device operations tune and set_control, and on
// the media server answering the routing calls once the agent's permission service is there.
#include "testagent/devices/fm.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>

#include "platform/hw/fm.h"
#include "platform/media.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/sensors.h"

namespace {

struct FmState {
    const hw_module_t *module = nullptr;
    fm_device_t *device = nullptr;
};
FmState s_fm;

// Negative for any failure code, also 0.
int negative(int code) {
    return code == 0 ? -1 : -abs(code);
}

android::status_t set_output(audio_devices_t device, audio_policy_dev_state_t state) {
    return android::AudioSystem::setDeviceConnectionState(device, state, "");
}

}  // namespace

int fmOpen() {
    if (s_fm.device) {
        WRNMSG("already opened.\n");
        return 0;
    }
    if (!s_fm.module) {
        const hw_module_t *module = nullptr;
        int err = hw_get_module(FM_HARDWARE_MODULE_ID, &module);
        if (err != 0 || !module) {
            ERRMSG("hw_get_module: err = %d\n", err);
            return negative(err);
        }
        s_fm.module = module;
    }
    hw_device_t *dev = nullptr;
    int err = s_fm.module->methods->open(s_fm.module, FM_HARDWARE_DEVICE_ID, &dev);
    if (err != 0 || !dev) {
        ERRMSG("open err = %d!\n", err);
        return negative(err);
    }
    s_fm.device = reinterpret_cast<fm_device_t *>(dev);
    // The framework is stopped in test mode: without our permission service the media server
    // refuses the routing calls.
    permInstallService("android.permission.MODIFY_AUDIO_SETTINGS");
    set_output(FM_AUDIO_DEVICE_OUT_SPEAKER, AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
    set_output(FM_AUDIO_DEVICE_OUT_HEADSET, AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
    return 0;
}

int fmPlay(int freq) {
    if (!s_fm.device) {
        ERRMSG("not opened!\n");
        return -1;
    }
    s_fm.device->set_control(s_fm.device, FM_CID_POWER, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s_fm.device->set_control(s_fm.device, V4L2_CID_AUDIO_VOLUME, FM_VOLUME);
    int ret = s_fm.device->tune(s_fm.device, freq);
    if (ret < 0) {
        ERRMSG("ioctl error: %s\n", strerror(errno));
        return ret;
    }
    // Retuning while playing finds the headset output available already, which the media
    // server refuses as no change; that is still FM on the headset.
    if (set_output(FM_AUDIO_DEVICE_OUT_HEADSET, AUDIO_POLICY_DEVICE_STATE_AVAILABLE) != 0 &&
        android::AudioSystem::getDeviceConnectionState(FM_AUDIO_DEVICE_OUT_HEADSET, "") !=
            AUDIO_POLICY_DEVICE_STATE_AVAILABLE) {
        ERRMSG("out to fm headset error!\n");
        return -3;
    }
    return 0;
}

int fmStop() {
    if (s_fm.device) {
        set_output(FM_AUDIO_DEVICE_OUT_HEADSET, AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
        s_fm.device->set_control(s_fm.device, FM_CID_POWER, 0);
    }
    return 0;
}

int fmClose() {
    if (s_fm.device && s_fm.device->common.close) s_fm.device->common.close(&s_fm.device->common);
    s_fm.device = nullptr;
    if (s_fm.module) {
        if (s_fm.module->dso) dlclose(s_fm.module->dso);
        s_fm.module = nullptr;
    }
    return 0;
}
