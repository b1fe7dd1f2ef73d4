// The touch panel test's own operations, beside its entry test_tp_start (items.h): the reader
// thread, the frame of cells and the one-pixel line.
#pragma once

#include <cstdint>

enum : int {
    TP_SIDE_CELLS = 15,  // cells in the left and in the right column
    TP_ROW_CELLS = 6,    // cells in the top and in the bottom row
    TP_CELL_COUNT = 2 * TP_SIDE_CELLS + 2 * TP_ROW_CELLS,
};

// The reader thread: reads the touch panel until the running flag drops, draws the path and
// marks the cells it enters; posts the automatic verdict into the key queue.
void tp_thread();
// Computes every cell's corners, draws the red frame and presents it.
void tp_draw_grid();
// Marks the cell under a screen point (outlined in green) and posts the pass once all are done.
void tp_mark_cell(int x, int y);
// A one-pixel line in the current colour. The starting pixel is never drawn, and a line that
// runs right to left (or bottom to top) also leaves out its far end.
void draw_line(int x0, int y0, int x1, int y1);

// The cells marked so far in this run (4 after tp_draw_grid: the corner cells of the rows).
int tp_done_count();
