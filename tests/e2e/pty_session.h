// A program started under a pseudo-terminal of our own, its output read back without blocking.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct PtyOptions {
    std::vector<std::string> argv;                        // argv[0] is the program's path
    std::vector<std::pair<std::string, std::string>> env; // set on top of the inherited ones
    std::vector<std::string> unset_env;                   // removed from the inherited ones
    std::string cwd;                                      // empty: the test's own
    int cols = 80;
    int rows = 25;
};

// How the program ended, once it has.
struct ExitInfo {
    bool exited = false; // true: normal exit with `code`; false: killed by `signal`
    int code = -1;
    int signal = 0;
};

class PtySession {
  public:
    PtySession() = default;
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Opens the pty in the kernel's default cooked mode, sets its size and starts the program
    // with the pty's slave as its controlling terminal and its stdin, stdout and stderr. A
    // program started before is ended first and forgotten. Returns false with a message on
    // failure.
    bool start(const PtyOptions& options, std::string& error);

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Bytes as if typed on the terminal, in one write.
    bool write(const std::string& bytes);
    // What the program wrote since the last call, waiting at most timeout_ms for the first byte
    // (0: only what is there now).
    std::string read_available(int timeout_ms);

    // Typed bytes the program has not read yet.
    int unread_input() const;

    // The terminal's modes as the program's side sees them, at any time (also after its end).
    bool termios(struct termios& out) const;

    // Reaps the program if it has ended, without waiting. True once it has.
    bool poll_exit();
    bool has_exited() const { return reaped_; }
    const ExitInfo& exit_info() const { return exit_; }

    void send_signal(int sig) const;
    // Ends a still running program (SIGTERM, then SIGKILL after grace_ms) and reaps it.
    void stop(int grace_ms);

    int master_fd() const { return master_; }

  private:
    int master_ = -1;
    int slave_ = -1; // kept open: termios stays readable and the master never sees EIO
    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitInfo exit_;
};

// Fields of two termios that differ, by name ("" when equal).
std::string termios_difference(const struct termios& before, const struct termios& after);

} // namespace e2e
