// What the Wi-Fi item keeps beyond its entries in items.h: the result table of the last scan,
// its parser and the screen layout drawn from it, and the pauses of the scan.
#pragma once

enum : int {
    WIFI_TABLE_ROWS = 10,
    WIFI_TABLE_FIELDS = 10,
    WIFI_MIN_RESULT_BYTES = 110,  // a result file must be larger than this to count
};

// One row per line of the result file; a missing field is null. Fields point into the text
// the table owns (or at constant header texts); a new parse into the same table releases the
// text of the earlier one.
struct WifiTable {
    const char *field[WIFI_TABLE_ROWS][WIFI_TABLE_FIELDS];
    char *text;
};
// Empties a table and releases its text.
void wifi_table_release(WifiTable *table);

// Parses the result file "/data/misc/wifi/wifi_test.txt" into `table`: 0, or -1 when the file
// is empty, missing or unreadable. `table` must be zeroed or come from an earlier parse.
int wifi_parse_results(WifiTable *table);
// Brings the interface up and scans: 0 when a result file of more than 110 bytes came, -1.
int wifi_bring_up_and_scan();

// Where each text of the table goes on the screen: one cell per printed field, in drawing
// order. Returns the number of cells (at most `max`).
struct WifiCell {
    int table_row;  // the row of the table it comes from (its colour is table_row % 3)
    int row;        // text row and column on the screen
    int column;
    const char *text;
};
int wifi_layout(const WifiTable &table, int first_row, WifiCell *cells, int max);

// The scan state: 0 not scanned yet, 1 the last scan succeeded, -1 it failed.
int wifi_scan_state();

// The pauses of the scan, for tests that cannot spend the handset's seconds. Defaults in
// brackets.
struct WifiPauses {
    int supplicant_start_ms;  // after starting the supplicant [2000]
    int scan_ms;              // between asking for a scan and reading its results [1000]
};
void wifi_set_pauses(const WifiPauses &pauses);
WifiPauses wifi_default_pauses();
// Forgets the last scan (state 0, an empty table) and takes the default pauses again, as at
// the program's start: for tests, which start each case afresh in one process.
void wifi_reset();
