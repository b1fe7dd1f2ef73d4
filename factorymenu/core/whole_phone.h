// The whole-phone test, the stored-verdict report and the start-up's background Bluetooth and
// Wi-Fi run.
#pragma once

// Root menu rows: run every interactive item in turn and show the automatic verdicts; show the
// stored verdict of every item. Both return 0.
int auto_all_test();
int show_test_report();
// Body of the background thread (pthread signature; created detached at start-up, runs once).
void *eng_bt_wifi_start(void *arg);
