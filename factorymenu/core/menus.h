// The root menu, the single-item menu and the power-off row.
#pragma once

// The root menu loop: the back key is ignored there, and it never returns.
void show_root_menu();
// The single-item menu; returns 0 when the operator leaves it (back key or "< 返回").
int show_phone_test_menu();
// Flushes the file systems and powers the handset off. Returns 0 only when the power-off was
// refused, so the root menu is shown again.
int menu_power_off();
