// The table of hardware areas. Areas register from static initialisers in their own units,
// before main, so the table is a function-local static (constructed on first use, whatever the
// order of the units) and is read-only once main runs.
#include "sim/sim_area.h"

#include <vector>

namespace {

std::vector<const SimArea *> &area_table() {
    static std::vector<const SimArea *> table;
    return table;
}

}  // namespace

void sim_register_area(const SimArea &area) {
    area_table().push_back(&area);
}

const SimArea *const *sim_areas(size_t *count) {
    if (count) *count = area_table().size();
    return area_table().data();
}
