// A running process's memory and processor time as the kernel reports them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/proc_cpu.h"

namespace stress {

struct Memory {
    long rss_kb = -1; // VmRSS
    long hwm_kb = -1; // VmHWM, the peak resident size so far
};

inline Memory read_memory(pid_t pid) {
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        long kb = -1;
        fields >> name >> kb;
        if (name == "VmRSS:") m.rss_kb = kb;
        if (name == "VmHWM:") m.hwm_kb = kb;
    }
    return m;
}

using support::read_cpu_seconds;

} // namespace stress
