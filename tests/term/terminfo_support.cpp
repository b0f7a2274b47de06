// The tests' own terminfo entries: their source, compiled by tic into a folder removed at exit.
#include "terminfo_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vt {
namespace {

// Terminals that lack one ability are described as variants of known entries, with a capability
// cancelled by @ and the rest taken over by use=. compile() writes this source to a fresh folder,
// runs tic on it and points TERMINFO at the result, so it has to run before one of these names is
// looked up. waits_to_wrap() tells from the name alone which terminals delay the wrap.
constexpr const char* kSource = "xterm-256color-noxenl|xterm-256color wrapping at once,\n"
                                "\txenl@, use=xterm-256color,\n"
                                "xterm-256color-nocsr|xterm-256color without scroll margins,\n"
                                "\tcsr@, use=xterm-256color,\n"
                                "linux-noxenl|linux wrapping at once,\n"
                                "\txenl@, use=linux,\n";

std::filesystem::path g_folder;

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

bool compile() {
    std::error_code error;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(error);
    if (error) return false;
    std::string name = (tmp / "pemra-terminfo-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return false;
    g_folder = name;
    std::atexit(remove_folder);
    const std::filesystem::path source = g_folder / "entries.src";
    // The unnamed stream closes at the end of this statement, so tic reads a complete file.
    std::ofstream(source) << kSource;
    const std::string command =
        "tic -x -o '" + (g_folder / "db").string() + "' '" + source.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // Searched before the user's and the system's own databases.
    return ::setenv("TERMINFO", (g_folder / "db").c_str(), 1) == 0;
}

} // namespace

bool add_test_terminals() {
    // Compiled once per process; later calls return the first result, a failure too.
    static const bool added = compile();
    return added;
}

bool waits_to_wrap(std::string_view term) {
    return term.find("noxenl") == std::string_view::npos && term != "ansi-mini";
}

} // namespace vt
