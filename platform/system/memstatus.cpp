/*
 * Reads the machine's total and available memory from /proc/meminfo, line by line, and repeats
 * both as the virtual figures.
 */
#include "platform/system/memstatus.h"

#include <cstdio>
#include <cstring>

namespace zv {

TMemoryStatus GlobalMemoryStatus() {
    TMemoryStatus s;
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return s;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // The blank in the format matches a run of blanks; 2048 kB becomes 2097152 bytes.
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1)
            s.TotalPhys = kb * 1024;
        else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
            s.AvailPhys = kb * 1024;
    }
    std::fclose(f);
    s.TotalVirtual = s.TotalPhys;
    s.AvailVirtual = s.AvailPhys;
    return s;
}

}  // namespace zv
