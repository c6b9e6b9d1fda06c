// A count of changes to the items of every packet list of the process
// (added, inserted, taken out, moved, sorted, cleared). A view that caches
// what it built from a list it does not own compares the count with the one
// it saw: equal means no list changed since, in O(1) whatever the list's size.
#pragma once

#include <cstdint>

uint64_t DataListChangeCount();
