// The handset's identity as the agent reports it: the serial number from the property
// "ro.serialno" and the IMEI, asked of the modem with "AT+CGSN" on the agent's first modem
// channel (the one of SIM slot 0).
#pragma once

#include <cstddef>

#define IDENTITY_SERIAL_PROPERTY "ro.serialno"
#define IMEI_REQUEST "AT+CGSN\r\n"
#define IMEI_CHANNEL 13
#define IMEI_DIGITS_MIN 14  // the IMEI without its check digit
#define IMEI_DIGITS_MAX 16  // the IMEI with its software version (IMEISV)

// The IMEI's digits into `imei` (at least IMEI_DIGITS_MAX + 1 bytes): their count; -1 the
// channel cannot be opened or written, or no answer in time; -2 error, hang-up or invalid state
// on the channel; -3 read failed; -4 the answer holds no IMEI (an "ERROR", say). `imei` is
// empty on every failure.
int modemReadImei(char *imei, size_t size);
// The serial number into `serial` (`size` bytes): its length, or -1 when the property is empty
// or holds characters no label carries (anything but printable ASCII). `serial` is empty then.
int identityReadSerial(char *serial, size_t size);
