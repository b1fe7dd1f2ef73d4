// The entries of the test items and what the whole-phone test takes from them.
//
// Each entry runs on the main thread with the display and the key queue at its disposal, draws
// its own screens and returns a TestResult (0 leaves the stored verdict alone). The SIM card
// item lives with the modem link (factorymenu/modem/modem.h). Each item is one source unit in
// this folder, named after the item.
#pragma once

#include "factorymenu/ui/verdict.h"

TestResult test_tp_start();              // touch_item.cpp
TestResult test_key_start();             // key_item.cpp
TestResult test_fcamera_start();         // camera_item.cpp
TestResult test_bcamera_start();         // camera_item.cpp
TestResult test_vb_bl_start();           // vibrator_backlight_item.cpp
TestResult test_gsensor_start();         // accel_item.cpp
TestResult test_phone_loopback_start();  // loopback_headset_item.cpp
TestResult test_receiver_start();        // receiver_item.cpp
TestResult test_headset_start();         // loopback_headset_item.cpp
TestResult test_fm_start();              // fm_item.cpp
TestResult test_charge_start();          // charge_item.cpp
TestResult test_sdcard_start();          // sdcard_item.cpp
TestResult test_bt_start();              // bt_item.cpp
TestResult test_wifi_start();            // wifi_item.cpp

// Verdicts without an operator, for the whole-phone test: the memory card checked now, and
// what the last Wi-Fi scan and the last Bluetooth run left behind (2 pass, 1 fail).
TestResult sdcard_result();  // sdcard_item.cpp
TestResult wifi_result();    // wifi_item.cpp
TestResult bt_result();      // bt_item.cpp
// The background steps of the start-up's Bluetooth and Wi-Fi thread.
int eng_wifi_scan_start();  // wifi_item.cpp: scan once and record the outcome; 0
void eng_bt_run();          // bt_item.cpp: one complete discovery run
