// Bob Jenkins' lookup3 hash (public domain), the run-time's hash of keys.
#pragma once

#include <cstddef>
#include <cstdint>

// hashlittle: the bytes are read as little-endian words, whatever the
// alignment, so the answer is the same on every machine.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
