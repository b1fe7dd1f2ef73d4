// factorymenu's Wi-Fi result file on any text: wifi_parse_results splits
// "/data/misc/wifi/wifi_test.txt" into a table of rows and fields, and wifi_layout places the
// fields on the screen. Every field and every cell text must be a string inside the parsed
// text (or one of the constant header texts), and a second parse must release the first.
//
// Input: byte 0 the first screen row of the layout, then the file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "factorymenu/items/wifi_item.h"
#include "fuzz/support/fuzz_root.h"

namespace {

WifiTable s_table;  // kept between inputs: each parse releases the text of the last one

void check_text(const char *p) {
    if (p) (void)strlen(p);  // the sanitizer sees a read of anything not a live string
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    int first_row = in.byte() % 32;
    size_t got = 0;
    const uint8_t *text = in.take(in.remaining(), &got);
    fuzz_write_file("/data/misc/wifi/wifi_test.txt", text, got);

    int ret = wifi_parse_results(&s_table);
    if (ret != 0 && ret != -1) abort();
    if (ret != 0) return 0;
    for (auto &row : s_table.field)
        for (const char *f : row) check_text(f);

    WifiCell cells[WIFI_TABLE_ROWS * WIFI_TABLE_FIELDS + 8];
    int max = WIFI_TABLE_ROWS * WIFI_TABLE_FIELDS;
    int n = wifi_layout(s_table, first_row, cells, max);
    if (n < 0 || n > max) abort();
    for (int i = 0; i < n; i++) {
        if (cells[i].table_row < 0 || cells[i].table_row >= WIFI_TABLE_ROWS) abort();
        check_text(cells[i].text);
    }
    if (in.remaining() == 0 && got % 7 == 0) wifi_table_release(&s_table);
    return 0;
}
