// The controlling terminal as the machine's front end: raw mode, signal handling (break,
// resize, orderly quit, job control, crashes), input pumping and the promise to give the
// terminal back on every way out.
#include "term/session.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/record_file.h"
#include "term/frontend.h"
#include "term/keys.h"
#include "term/renderer.h"
#include "term/title.h"

#if defined(__SANITIZE_ADDRESS__)
#define PEMRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PEMRA_SANITIZED 1
#endif
#endif
#ifdef PEMRA_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace plat {
namespace {

// ---- state shared with the signal handlers ---------------------------------------------------

SignalNotes* g_notes = nullptr;     // the machine's, set before the handlers are installed
volatile sig_atomic_t g_active = 0; // the terminal is borrowed (between open and give-back)
volatile sig_atomic_t g_raw_on = 0; // raw mode is in force right now
int g_fd = -1;
termios g_user{}, g_raw{};

// What to send when the terminal is given back from a handler, double-buffered so that the
// main thread can replace it while a handler may read it.
constexpr size_t kGiveBackMax = 256;
char g_give_back[2][kGiveBackMax];
volatile sig_atomic_t g_give_back_len[2] = {0, 0};
volatile sig_atomic_t g_give_back_idx = 0;

constexpr int kHandled[] = {SIGINT,  SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
                            SIGCONT, SIGSEGV,  SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
struct sigaction g_old[NSIG];
void (*volatile g_crash_hook)() = nullptr;

void publish_give_back(const std::string& text) {
    const int next = 1 - g_give_back_idx;
    const size_t n = text.size() < kGiveBackMax ? text.size() : kGiveBackMax;
    std::memcpy(g_give_back[next], text.data(), n);
    g_give_back_len[next] = sig_atomic_t(n);
    g_give_back_idx = next;
}

// Sets the terminal's modes, again when a signal interrupted the call: 0, or the error number.
// errno is left as it was. Async-signal-safe.
int set_modes(int fd, const termios& modes) {
    const int saved = errno;
    int rc;
    do
        rc = ::tcsetattr(fd, TCSANOW, &modes);
    while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    errno = saved;
    return error;
}

// Async-signal-safe: attributes and cursor back, the user's modes back.
void restore_from_handler() {
    if (g_fd < 0 || !g_raw_on) return;
    const int i = g_give_back_idx;
    if (g_give_back_len[i] > 0) {
        ssize_t r = ::write(g_fd, g_give_back[i], size_t(g_give_back_len[i]));
        (void)r;
    }
    set_modes(g_fd, g_user);
    g_raw_on = 0;
}

void reenter_raw_from_handler() {
    if (!g_active || g_fd < 0) return;
    set_modes(g_fd, g_raw);
    g_raw_on = 1;
    g_notes->resumed = 1;
    g_notes->wake();
}

void on_int(int) {
    g_notes->brk = 1;
    g_notes->wake();
}
void on_winch(int) {
    g_notes->winch = 1;
    g_notes->wake();
}
void on_quit(int sig) {
    g_notes->quit = sig;
    g_notes->wake();
}
void on_cont(int) {
    const int e = errno;
    reenter_raw_from_handler();
    errno = e;
}

void install(int sig, void (*handler)(int));

// Ctrl-Z from the shell or kill -TSTP: give the terminal back, stop, and on continuing take
// it again; the next frame repaints in full.
void on_tstp(int) {
    const int e = errno;
    restore_from_handler();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP); // stops here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    if (g_active) install(SIGTSTP, on_tstp);
    reenter_raw_from_handler();
    errno = e;
}

void give_back_after_crash() {
    if (g_crash_hook) g_crash_hook();
    restore_from_handler();
}

// A crash: the terminal back, then the signal's previous action (the default kills and dumps).
void on_fatal(int sig, siginfo_t* info, void*) {
    give_back_after_crash();
    struct sigaction old = g_old[sig];
    if (old.sa_handler == SIG_IGN) old.sa_handler = SIG_DFL;
    ::sigaction(sig, &old, nullptr);
    // A fault repeats when the handler returns; a signal that was sent must be sent again.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

// A stack for the crash handlers, so that a stack overflow still gives the terminal back.
alignas(16) char g_alt_stack[64 * 1024];

void install_handlers() {
#ifdef PEMRA_SANITIZED
    // A sanitizer report that is not a signal ends the process through the sanitizer's own exit.
    __sanitizer_set_death_callback(give_back_after_crash);
#endif
    for (int sig : kHandled)
        ::sigaction(sig, nullptr, &g_old[sig]);
    install(SIGINT, on_int);
    install(SIGWINCH, on_winch);
    install(SIGTERM, on_quit);
    install(SIGHUP, on_quit);
    install(SIGQUIT, on_quit);
    install(SIGTSTP, on_tstp);
    install(SIGCONT, on_cont);

    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ss{};
        ss.ss_sp = g_alt_stack;
        ss.ss_size = sizeof g_alt_stack;
        ::sigaltstack(&ss, nullptr);
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
}

void restore_handlers() {
    for (int sig : kHandled)
        ::sigaction(sig, &g_old[sig], nullptr);
}

// ---- the front end ---------------------------------------------------------------------------

class TtyFrontend;
TtyFrontend* g_frontend = nullptr;

class TtyFrontend final : public Frontend {
  public:
    TtyFrontend(int fd, bool utf8, Clock clock)
        : fd_(fd), utf8_(utf8), clock_(clock),
          drawing_(term::choose_drawing(std::getenv("PEMRA_GLYPHS"), std::getenv("TERM"), utf8)),
          decoder_(utf8) {}
    ~TtyFrontend() override {
        give_back();
        if (g_frontend == this) g_frontend = nullptr;
        ::close(fd_);
    }

    bool start(std::unique_ptr<term::CastWriter> cast, std::string& error) {
        if (!renderer_.open(nullptr, fd_, utf8_, clock_, error)) return false;
        decoder_.add_capabilities(renderer_.key_capabilities());
        renderer_.set_drawing(drawing_);
        query_size();
        const char* title = std::getenv("PEMRA_TITLE");
        renderer_.want_title(!(title && std::strcmp(title, "0") == 0));
        renderer_.attach_cast(std::move(cast));
        g_fd = fd_;
        g_raw = term::raw_modes(g_user);
        install_handlers();
        g_active = 1;
        if (const int e = set_modes(fd_, g_raw); e != 0) {
            error = std::string("cannot set the terminal's modes: ") + std::strerror(e);
            give_back_modes();
            return false;
        }
        g_raw_on = 1;
        active_ = true;
        publish_give_back(renderer_.give_back_text());
        return true;
    }

    void pump_input(std::deque<uint8_t>& keys, TermEvents& events, int64_t now_ns) override {
        if (!active_) return;
        term::KeyQueue sink(keys, events.brk);
        uint8_t buf[4096];
        for (int reads = 0; reads < 16; ++reads) { // bounded: a flood cannot stall the loop
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                decoder_.feed(buf, size_t(n), now_ns, sink);
                if (size_t(n) < sizeof buf) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break; // nothing waiting, or the terminal is gone (SIGHUP follows)
        }
        decoder_.expire(now_ns, sink);
        // A resize or a resume needs a new picture even when the screen did not change: the
        // frame last presented, drawn again.
        if ((g_notes->winch || g_notes->resumed) && renderer_.has_frame()) repaint();
    }

    int input_fd() const override { return fd_; }
    int64_t input_deadline_ns() const override { return decoder_.deadline_ns(); }

    void present(const Screen& screen, const Display& display) override {
        if (!active_) return;
        take_terminal_changes();
        renderer_.present(screen, display.hz_mode());
        tell_record_failures(); // the cast's, now that the frame is written
        publish_if_changed();
    }

    bool output_waiting() const override { return active_ && renderer_.output_waiting(); }
    void output_ready() override {
        if (active_ && renderer_.drain() && renderer_.frame_owed()) repaint();
    }

    void give_back() override {
        if (!active_) return;
        active_ = false;
        renderer_.give_back();
        give_back_modes();
    }

    bool shows_pairs() const override { return drawing_ != term::Drawing::none; }

    void show_lines(const std::vector<PortState>& ports) override {
        if (active_) renderer_.set_title(title_text(ports));
    }

  private:
    // The frame last presented, drawn again (after a resize or a resume, or once owed).
    void repaint() {
        if (!active_) return;
        take_terminal_changes();
        renderer_.repaint();
        tell_record_failures();
        publish_if_changed();
    }
    // A new size, or contents lost while stopped: the next frame repaints in full.
    void take_terminal_changes() {
        if (g_notes->winch) {
            g_notes->winch = 0;
            query_size();
        }
        if (g_notes->resumed) {
            g_notes->resumed = 0;
            query_size(); // it may have changed while we were stopped
            renderer_.invalidate();
        }
    }
    void publish_if_changed() {
        if (renderer_.give_back_text() != published_) {
            published_ = renderer_.give_back_text();
            publish_give_back(published_);
        }
    }

    void give_back_modes() {
        g_active = 0;
        set_modes(fd_, g_user);
        g_raw_on = 0;
        restore_handlers();
        g_fd = -1;
    }

    void query_size() {
        winsize ws{};
        int cols = 80, rows = 25; // unknown size: assume it is large enough
        if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols = ws.ws_col;
            rows = ws.ws_row;
        }
        renderer_.resize(cols, rows);
    }

    int fd_;
    bool utf8_;
    Clock clock_;
    term::Drawing drawing_;
    bool active_ = false;
    term::KeyDecoder decoder_;
    term::Renderer renderer_;
    std::string published_;
};

void give_back_at_exit() {
    if (g_frontend) g_frontend->give_back();
}

} // namespace

std::unique_ptr<Frontend> open_terminal(SignalNotes& notes, Clock clock, std::string& error) {
    if (g_frontend) {
        error = "the terminal is already open";
        return nullptr;
    }
    g_notes = &notes;
    std::unique_ptr<term::CastWriter> cast;
    if (const char* path = std::getenv("PEMRA_CAST"); path && *path) {
        cast = term::CastWriter::open(path, error);
        if (!cast) {
            error = "PEMRA_CAST: " + error;
            return nullptr;
        }
    }
    // Non-blocking: a terminal that stops reading stalls a frame for a bounded time only, so
    // that a quit signal or a crash still ends the program and gives the terminal back.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot open the terminal: ") + std::strerror(errno);
        return nullptr;
    }
    if (::tcgetattr(fd, &g_user) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto front = std::make_unique<TtyFrontend>(fd, term::locale_is_utf8(), clock);
    if (!front->start(std::move(cast), error)) return nullptr;
    g_frontend = front.get();
    static const bool registered = std::atexit(give_back_at_exit) == 0;
    (void)registered;
    return front;
}

void set_crash_hook(void (*hook)()) {
    g_crash_hook = hook;
}

namespace term {

termios raw_modes(const termios& user) {
    termios t = user;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

namespace {
bool names_utf8(const char* s) {
    if (s == nullptr) return false;
    for (; *s; ++s)
        if (strncasecmp(s, "utf-8", 5) == 0 || strncasecmp(s, "utf8", 4) == 0) return true;
    return false;
}
} // namespace

// A locale whose name says UTF-8 is UTF-8 (installed locales are named by their character
// set), so only a name that does not say it is looked up: loading the locale maps its 128 KiB
// character table into the process for good, though the program itself runs in "C".
bool locale_is_utf8() {
    const char* name = nullptr; // as setlocale(LC_CTYPE, "") chooses it
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (names_utf8(name)) return true;
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    bool utf8;
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        utf8 = names_utf8(nl_langinfo(CODESET));
    else
        utf8 = false; // not installed here, and its name says nothing of UTF-8
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

} // namespace term
} // namespace plat
