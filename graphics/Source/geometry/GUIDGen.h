// TGUID: the drawing-id counter. Its process-wide instance numbers every
// entity at construction, from 1 upward within a process run. (The COM GUID
// record is the platform's GUID.)
#pragma once

#include "InterfaceBase.h"

#include <atomic>
#include <cstdint>

class TGUID : public TObject {
    KV_CLASS(TGUID)
public:
    TGUID() = default;

    void Clear() { FCounter.store(0); }
    // The counter plus one; 1 for the first call after creation or Clear.
    // Safe from any thread: two callers never get the same id.
    int32_t NextID() { return FCounter.fetch_add(1) + 1; }

private:
    std::atomic<int32_t> FCounter{0};
};

// The process-wide counter, created on first use and freed at exit.
TGUID& GlobalGUID();
