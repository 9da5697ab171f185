#pragma once
// The machine's memory, as /proc/meminfo reports it.

#include <cstdint>

namespace zv {

struct TMemoryStatus {
    uint64_t TotalPhys = 0;     // MemTotal
    uint64_t AvailPhys = 0;     // MemAvailable
    uint64_t TotalVirtual = 0;  // the same figures: a 64-bit process is not bound by its address space
    uint64_t AvailVirtual = 0;
};

// Fills every field; all 0 when /proc/meminfo cannot be read.
TMemoryStatus GlobalMemoryStatus();

}  // namespace zv
