// The PC: its bus with the 8259 and the wired UARTs, the vector table, the BIOS data area, the
// interrupt flag, and the safe points at which interrupts reach their handlers.
#include "pc/pc.h"

#include <algorithm>
#include <array>

#include "pc/io_bus.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace plat {

namespace {

// What the BIOS leaves in a vector: return at once.
void bios_iret() {}

constexpr uint8_t kIrqVectorBase = 0x08;
constexpr uint32_t kBdaStart = 0x400; // segment 0x40
constexpr uint32_t kBdaSize = 0x100;
// Enough for any burst the program can absorb in one go; keeps a safe point's time bounded.
constexpr int kMaxInterruptsPerSafePoint = 64;
// Safe points service a line this often, and sooner when its own timer says so.
constexpr int64_t kLineServiceNs = 1'000'000;

struct ComPort {
    uint16_t base;
    int irq;
};
constexpr ComPort kComPorts[2] = {{0x3F8, 4}, {0x2F8, 3}};

} // namespace

struct Pc::Impl {
    struct Port {
        std::unique_ptr<Line> line;
        Uart16450 uart;
        int64_t serviced_at = INT64_MIN / 2;
    };

    int64_t& clock;             // the Pc's
    int64_t& nothing_due_until; // the Pc's
    IoBus bus;
    Pic8259 pic;
    std::array<Port, 2> ports{Port{nullptr, Uart16450(pic, kComPorts[0].irq, clock)},
                              Port{nullptr, Uart16450(pic, kComPorts[1].irq, clock)}};
    std::array<dos::isr_t, 256> vectors{};
    std::array<uint8_t, kBdaSize> bda{};
    std::array<Port*, 2> wired{}; // the ports with a line, for the safe points
    int wired_count = 0;
    bool interrupt_flag = true;
    bool in_safe_point = false;
    BusRecorder recorder;

    Impl(int64_t& clock_ns, int64_t& nothing_due_until_ns)
        : clock(clock_ns), nothing_due_until(nothing_due_until_ns) {
        bus.map(Pic8259::kBase, Pic8259::kBase + 1, &pic);
    }

    // The wired UART whose registers port is one of, with the register's offset; nullptr for
    // any other port. The UARTs' ranges are the bus's own for them (wire() maps exactly these at
    // the COM ports' fixed bases, and nothing else is mapped over them), found here from the
    // address alone, without the bus's table and call.
    Uart16450* uart_at(uint16_t port, uint16_t& offset) {
        offset = port & 7;
        const uint16_t base = port & uint16_t(~7u);
        const int i = base == kComPorts[0].base ? 0 : base == kComPorts[1].base ? 1 : -1;
        if (i < 0 || !ports[i].line) return nullptr;
        return &ports[i].uart;
    }
    // Whether port is one of the 8259's, with its offset: reached directly too, as every
    // handler's end of interrupt writes its command port.
    static bool pic_at(uint16_t port, uint16_t& offset) {
        offset = uint16_t(port - Pic8259::kBase);
        return offset < 2;
    }

    void list_wired() {
        wired_count = 0;
        for (Port& p : ports)
            if (p.line) wired[wired_count++] = &p;
        nothing_due_until = INT64_MIN;
    }

    [[gnu::always_inline]] inline void deliver_interrupts();

    // The test hook, out of the way of the accesses.
    [[gnu::cold, gnu::noinline]] void record(bool write, uint16_t port, uint8_t value) {
        recorder(write, port, value);
    }

    void set_bda_word(uint32_t offset, uint16_t value) {
        bda[offset] = uint8_t(value);
        bda[offset + 1] = uint8_t(value >> 8);
    }

    void unwire(int index) {
        Port& p = ports[index];
        bus.unmap(&p.uart);
        p.uart.attach(nullptr);
        p.line.reset();
        set_bda_word(uint32_t(index) * 2, 0);
        list_wired();
    }
};

// Interrupt acknowledge and the handler, while requests are pending and allowed.
inline void Pc::Impl::deliver_interrupts() {
    for (int n = 0; n < kMaxInterruptsPerSafePoint && interrupt_flag; ++n) {
        const int irq = pic.pending();
        if (irq < 0) break;
        pic.acknowledge(irq);
        const dos::isr_t handler = vectors[kIrqVectorBase + irq];
        interrupt_flag = false;
        if (handler && handler != bios_iret)
            handler();
        else
            pic.end_of_interrupt(irq); // the BIOS acknowledges a stray interrupt
        interrupt_flag = true;         // the return from interrupt restores the flag
        // The handler has read RBR: the next byte may already be due.
        for (int i = 0; i < wired_count; ++i)
            wired[i]->uart.tick();
    }
}

Pc::Pc() : impl_(std::make_unique<Impl>(clock_, nothing_due_until_)) {
    reset();
}

Pc::~Pc() = default;

void Pc::reset() {
    Impl& hw = *impl_;
    for (int i = 0; i < 2; ++i)
        hw.unwire(i);
    hw.pic.reset();
    hw.vectors.fill(bios_iret);
    hw.bda.fill(0);
    hw.interrupt_flag = true;
    hw.in_safe_point = false;
    clock_ = 0;
    nothing_due_until_ = INT64_MIN;
    hw.recorder = nullptr;
}

void Pc::wire(int com, std::unique_ptr<Line> line) {
    if (com != 1 && com != 2) return;
    Impl& hw = *impl_;
    const int i = com - 1;
    hw.unwire(i);
    if (!line) return;
    Impl::Port& p = hw.ports[i];
    p.line = std::move(line);
    p.serviced_at = INT64_MIN / 2;
    p.uart.attach(p.line.get());
    hw.bus.map(kComPorts[i].base, uint16_t(kComPorts[i].base + 7), &p.uart);
    hw.set_bda_word(uint32_t(i) * 2, kComPorts[i].base);
    hw.list_wired();
}

Line* Pc::line(int com) const {
    if (com != 1 && com != 2) return nullptr;
    return impl_->ports[com - 1].line.get();
}

// A handler's accesses leave nothing due: its own safe points only note the time, and the safe
// point that runs it works out anew when something is next due once it returns.
uint8_t Pc::in(uint16_t port) {
    Impl& hw = *impl_;
    bool changed_nothing;
    uint16_t offset;
    uint8_t v;
    if (Uart16450* uart = hw.uart_at(port, offset)) {
        v = uart->io_read(offset);
        changed_nothing = uart->read_changed_nothing();
    } else if (Impl::pic_at(port, offset)) {
        v = hw.pic.io_read(offset);
        changed_nothing = hw.pic.read_changed_nothing();
    } else {
        v = hw.bus.read(port, changed_nothing);
    }
    if (!changed_nothing && !hw.in_safe_point) nothing_due_until_ = INT64_MIN;
    if (hw.recorder) [[unlikely]]
        hw.record(false, port, v);
    return v;
}

void Pc::out(uint16_t port, uint8_t value) {
    Impl& hw = *impl_;
    if (!hw.in_safe_point) nothing_due_until_ = INT64_MIN;
    if (hw.recorder) [[unlikely]]
        hw.record(true, port, value);
    uint16_t offset;
    if (Uart16450* uart = hw.uart_at(port, offset))
        uart->io_write(offset, value);
    else if (Impl::pic_at(port, offset))
        hw.pic.write(offset, value);
    else
        hw.bus.write(port, value);
}

dos::isr_t Pc::getvect(int intno) const {
    return impl_->vectors[uint8_t(intno)];
}

void Pc::setvect(int intno, dos::isr_t handler) {
    impl_->vectors[uint8_t(intno)] = handler;
}

uint16_t Pc::peek(uint16_t segment, uint16_t offset) const {
    const uint32_t linear = uint32_t(segment) * 16 + offset;
    if (linear < kBdaStart || linear + 1 >= kBdaStart + kBdaSize) return 0;
    const auto& bda = impl_->bda;
    return uint16_t(bda[linear - kBdaStart] | (bda[linear - kBdaStart + 1] << 8));
}

void Pc::disable() {
    impl_->interrupt_flag = false;
}

void Pc::enable() {
    impl_->interrupt_flag = true;
    // A request held back may be delivered now (in a handler: once it has returned).
    if (!impl_->in_safe_point) nothing_due_until_ = INT64_MIN;
}

bool Pc::interrupts_enabled() const {
    return impl_->interrupt_flag;
}

// The part of a safe point that finds something due: lines due for service, UARTs, interrupts;
// then until when nothing is due.
void Pc::service_due() {
    Impl& hw = *impl_;
    // From inside a handler (its port accesses, its enable()): no interrupt nests in it.
    if (hw.in_safe_point) return;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(hw.in_safe_point);
    // Nothing due for the handlers' safe points, until it is known below.
    nothing_due_until_ = INT64_MAX;

    for (int i = 0; i < hw.wired_count; ++i) {
        Impl::Port& p = *hw.wired[i];
        if (clock_ - p.serviced_at >= kLineServiceNs || p.line->next_service_ns() <= clock_) {
            p.line->service(clock_);
            p.uart.line_serviced();
            p.serviced_at = clock_;
        }
        p.uart.tick();
    }
    if (hw.interrupt_flag && hw.pic.pending() >= 0) hw.deliver_interrupts();

    int64_t until = INT64_MAX;
    for (int i = 0; i < hw.wired_count; ++i) {
        const Impl::Port& p = *hw.wired[i];
        until = std::min(
            {until, p.uart.wake_at(), p.serviced_at + kLineServiceNs, p.line->next_service_ns()});
    }
    // More requests than one safe point delivers: the next one goes on.
    if (hw.interrupt_flag && hw.pic.pending() >= 0) until = INT64_MIN;
    nothing_due_until_ = until;
}

int64_t Pc::next_event_ns() const {
    int64_t t = INT64_MAX;
    for (const Impl::Port& p : impl_->ports) {
        if (!p.line) continue;
        const int64_t e = p.uart.next_event_ns();
        if (e < t) t = e;
    }
    return t;
}

int64_t Pc::rx_end_ns() const {
    int64_t t = INT64_MIN;
    for (const Impl::Port& p : impl_->ports)
        if (p.line) t = std::max(t, p.uart.rx_end_ns());
    return t;
}

int64_t Pc::rx_last_ns() const {
    int64_t t = INT64_MIN;
    for (const Impl::Port& p : impl_->ports)
        if (p.line) t = std::max(t, p.uart.rx_last_ns());
    return t;
}

int64_t Pc::slowest_char_ns() const {
    int64_t t = 0;
    for (const Impl::Port& p : impl_->ports)
        if (p.line) t = std::max(t, p.uart.char_ns());
    return t;
}

void Pc::add_poll_fds(std::vector<pollfd>& fds) const {
    for (const Impl::Port& p : impl_->ports) {
        if (!p.line) continue;
        const int fd = p.line->poll_fd();
        if (fd < 0) continue;
        short events = p.line->poll_events();
        // Bytes already taken wait for the program; more from the line would only wake us.
        if (!p.uart.wants_input()) events = short(events & ~POLLIN);
        if (events) fds.push_back(pollfd{fd, events, 0});
    }
    for (const Impl::Port& p : impl_->ports) {
        if (!p.line) continue;
        const int programs = p.line->programs_fd();
        if (programs >= 0) fds.push_back(pollfd{programs, POLLIN, 0});
    }
}

void Pc::poll_done(const pollfd* fds, size_t count, int64_t now_ns) {
    for (int i = 0; i < impl_->wired_count; ++i) {
        Impl::Port& p = *impl_->wired[i];
        const int fd = p.line->poll_fd();
        const int programs = p.line->programs_fd();
        for (size_t k = 0; k < count; ++k) {
            if (programs >= 0 && fds[k].fd == programs && fds[k].revents != 0) {
                // Programs sharing the line: what they sent goes down it now.
                p.line->programs_ready();
                p.serviced_at = INT64_MIN / 2;
                nothing_due_until_ = INT64_MIN;
                continue;
            }
            if (fd < 0 || fds[k].fd != fd) continue;
            if (fds[k].revents != 0) {
                p.line->ready(fds[k].revents);
                p.uart.line_serviced();
                p.serviced_at = INT64_MIN / 2;
                nothing_due_until_ = INT64_MIN;
            } else if (fds[k].events & POLLIN) {
                p.serviced_at = std::max(p.serviced_at, now_ns);
            }
        }
    }
}

bool Pc::status_wait_owed() const {
    return impl_->ports[0].uart.status_wait_owed() || impl_->ports[1].uart.status_wait_owed();
}

StatusWait Pc::take_status_wait() {
    StatusWait w;
    for (Impl::Port& p : impl_->ports) {
        const StatusWait u = p.uart.take_status_wait();
        w.ns += u.ns;
        w.new_run = w.new_run || u.new_run;
    }
    return w;
}

uint64_t Pc::delivered() const {
    return impl_->ports[0].uart.delivered() + impl_->ports[1].uart.delivered();
}

void Pc::set_recorder(BusRecorder recorder) {
    impl_->recorder = std::move(recorder);
}

} // namespace plat
