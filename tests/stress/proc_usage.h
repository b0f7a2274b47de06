// A running process's memory and processor time as the kernel reports them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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

// User and system time in seconds, -1 when unknown.
inline double read_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: fields are counted from its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace stress
