// Every command handler of the agent, registered by test_Init under its command id. Each is a
// TestHandler (see core/dispatch.h): it decodes its payload, drives its hardware, writes its
// response bytes and returns their count, or a negative value for failure.
#pragma once

#include <cstdint>

// Bus and display: handlers/bus_display_handlers.cpp
int testLCD(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x02
int testGpio(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x07
int testIIC(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x11

// Audio: handlers/audio_handlers.cpp
int testAudioIN(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x0A
int testAudioOUT(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x0B

// Radios: handlers/radio_handlers.cpp
int testFM(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);    // 0x0D
int testBT(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);    // 0x0F
int testWIFI(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x10
int testGps(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x16

// Peripherals: handlers/peripheral_handlers.cpp
int testReserved(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x00
int testTCard(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);     // 0x08
int testSIM(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);       // 0x09
int testCharger(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x12
int testSensor(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);    // 0x15
int testIdentity(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x17

// Camera: handlers/camera_handlers.cpp
int testmipiCamParal(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x05, 0x06

// Keypad, lights, vibrator, flashlight, headset: handlers/keypad_light_handlers.cpp
int testKPD(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);   // 0x01
int testLKBV(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);  // 0x0C
