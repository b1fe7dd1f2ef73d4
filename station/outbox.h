// The station's outbox: every record for the results store is kept in a local SQLite file
// first, synced to the disk, and leaves it only once the store has committed it. A store that
// is away (the server stopped, the network down) loses nothing: its records wait here, in
// their order, and go when it is back, with the next run, or with `station outbox`.
//
// Records go in the order they came, in batches of one store transaction each; a batch is
// removed from the outbox only after its commit. A batch whose commit was made but whose
// acknowledgement was lost is sent again, and the store's unique keys keep it from being
// stored twice. One process at a time sends from an outbox (a lock file beside it), so two
// stations sharing one never send out of order.
#pragma once

#include <string>
#include <vector>

#include "station/results_store.h"
#include "station/store_records.h"

struct Outbox;

// Opens (or makes) the outbox file. 0, or -1 with a message.
int outbox_open(const std::string &file, Outbox **outbox, std::string *error);
void outbox_close(Outbox *outbox);
const std::string &outbox_file(const Outbox *outbox);

// Keeps a record until it is sent; a record of a key already kept is kept once. Safe from any
// thread. 0, or -1 with a message.
int outbox_add(Outbox *outbox, const StoreRecord &record, std::string *error);
// The records waiting (-1 when the file cannot be read).
long outbox_pending(Outbox *outbox);
// Sends every waiting record to the store, in order: the number sent, or -1 with the store's
// message (what was not committed stays). 0 when another process is sending.
long outbox_send(Outbox *outbox, ResultsStore *store, std::string *error);

// Where a station keeps its outbox for a store when --outbox does not say: in the user's state
// folder ($XDG_STATE_HOME/station, or ~/.local/state/station), one file per store.
std::string outbox_default_file(const StoreUrl &url);
