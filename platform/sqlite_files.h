// SQLite's own file calls, as the handset's kernel answers them.
//
// On a handset SQLite uses the file system as it is. A host build only pretends its mounts
// (platform/mount.h), and SQLite opens and writes its files itself, past handset_open: this
// routes its opens, writes and closes through the same emulation, so a database on a pretended
// read-only partition is opened read-only and refuses every change (EROFS), and one on a full
// partition cannot grow a file, its journal included (ENOSPC, SQLITE_FULL), just as on the
// handset.
// Files outside the handset root are left alone.
//
// Kept apart from the rest of the platform layer so that only the programs that use SQLite
// link it.
#pragma once

// Installs the file calls (host build) or does nothing (handset). Call before any thread of
// the program opens a database (SQLite's table of calls is not guarded); later calls do
// nothing. 0, or -1 when SQLite refused the calls (it then uses the file system as it is).
int handset_sqlite_init();
