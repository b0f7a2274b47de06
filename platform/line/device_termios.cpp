// Line format to termios.
#include "line/device_termios.h"

namespace plat {

namespace {

constexpr StandardRate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

tcflag_t parity_flags(char parity) {
    switch (parity) {
    case 'O': return PARENB | PARODD;
    case 'E': return PARENB;
    case 'M': return PARENB | CMSPAR | PARODD;
    case 'S': return PARENB | CMSPAR;
    default: return 0;
    }
}

} // namespace

StandardRate nearest_rate(uint32_t baud) {
    // By ratio: 10% off at 110 baud is as bad as 10% off at 115200.
    const double want = baud ? double(baud) : 1.0;
    StandardRate best = kRates[0];
    double best_ratio = 1e300;
    for (const StandardRate& r : kRates) {
        const double ratio = want > r.baud ? want / r.baud : r.baud / want;
        if (ratio < best_ratio) {
            best_ratio = ratio;
            best = r;
        }
    }
    return best;
}

// Raw bytes both ways; CLOCAL so that the kernel neither waits for nor hangs up on carrier
// (DCD stays a status bit that the program may read); no HUPCL, so that closing leaves DTR
// and RTS as the program left them; no CRTSCTS or XON/XOFF, the program does its own CTS
// handshake. VMIN 1 makes an empty non-blocking read say EAGAIN, so that 0 means hang-up.
void make_device_termios(termios& t, const LineFormat& format) {
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | HUPCL | CRTSCTS);
    t.c_cflag |= size_flag(format.data_bits) | parity_flags(format.parity) | CLOCAL | CREAD;
    if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const StandardRate rate = nearest_rate(format.baud);
    cfsetispeed(&t, rate.code);
    cfsetospeed(&t, rate.code);
}

} // namespace plat
