// Runs a program as a shell runs a job: in a process group of its own that is the terminal's
// foreground group, with its parent in the same session, so that stop signals stop it. The
// terminal's modes are first set to a user's own (user_modes.h). Usage:
//   e2e_foreground_job PIDFILE PROGRAM [ARGUMENT...]
// PIDFILE receives the job's process id; the launcher ends as the job ends. With
// --keep-hangup first, the launcher survives the terminal's hangup and so the job is never
// sent SIGHUP (as when a shell that ignores hangups runs it).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "user_modes.h"

int main(int argc, char** argv) {
    const bool keep_hangup = argc > 1 && std::string(argv[1]) == "--keep-hangup";
    if (keep_hangup) {
        signal(SIGHUP, SIG_IGN);
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s PIDFILE PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    struct termios modes {};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return 2;
    modes = e2e::user_modes(modes);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return 2;

    int go[2];
    if (pipe(go) != 0) return 2;
    const pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGHUP, SIG_DFL);
        close(go[1]);
        char byte;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        } // until the group has the terminal
        close(go[0]);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    close(go[0]);
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    const std::string path = argv[1], temporary = path + ".tmp";
    if (FILE* f = fopen(temporary.c_str(), "w")) {
        fprintf(f, "%d\n", int(job));
        fclose(f);
        rename(temporary.c_str(), path.c_str());
    }
    close(go[1]);

    int status = 0;
    while (waitpid(job, &status, 0) < 0)
        if (errno != EINTR) return 2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Ended by a signal: end by the same one, without a core file of our own.
    const int sig = WTERMSIG(status);
    struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    return 128 + sig;
}
