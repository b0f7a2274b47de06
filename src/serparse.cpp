// The server line parser: recognises the lines that report a game and keeps the followed game,
// the side to move and both clocks, drawing moves, name panels and the title.
#include <cstdio>
#include <cstring>

#include "common.h"
#include "selfcheck.h"

namespace pemra {

int16_t current_game = 0, red_to_move = 1, redtime = 0, blacktime = 0;
int32_t prev_time = 0, current_time = 0;

void (*line_fields_probe)(const LineFields&) = nullptr;

namespace {

// Blanks as the scanning functions of the run time count them.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A scanf-like reader over one line that never reads past its end and never writes past a
// field. A blank in a format matches any run of blanks, so every read skips blanks first. A
// read that finds nothing to convert fails and leaves its field as it was; the caller stops at
// the first failure, as scanf does.
class Scanner {
  public:
    // Reads from offset from the start of line, or from its end when the line is shorter.
    Scanner(const char* line, size_t offset) : end_(line + std::strlen(line)) {
        pos_ = line + (offset < size_t(end_ - line) ? offset : size_t(end_ - line));
    }

    // A word into a field of `size` bytes: cut to size - 1 characters, the rest of the word
    // skipped, so that it is never taken for the next field.
    template <size_t size> bool Word(char (&field)[size]) {
        SkipBlanks();
        if (pos_ == end_) return false;
        size_t n = 0;
        for (; pos_ != end_ && !IsBlank(*pos_); ++pos_)
            if (n < size - 1) field[n++] = *pos_;
        field[n] = '\0';
        return true;
    }

    // An optionally signed decimal number into a 16-bit int, wrapping modulo 2^16 as a 16-bit
    // int does. Fails when no digit follows the sign.
    bool Number(int16_t& field) {
        SkipBlanks();
        const char* p = pos_;
        bool negative = false;
        if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
        if (p == end_ || *p < '0' || *p > '9') return false;
        uint16_t value = 0;
        for (; p != end_ && *p >= '0' && *p <= '9'; ++p)
            value = uint16_t(value * 10u + unsigned(*p - '0'));
        if (negative) value = uint16_t(0u - value);
        field = int16_t(value);
        pos_ = p;
        return true;
    }

  private:
    void SkipBlanks() {
        while (pos_ != end_ && IsBlank(*pos_))
            ++pos_;
    }

    const char* pos_;
    const char* const end_;
};

// The move tail of creation, observation-added and move-report lines: move number, move text,
// both clocks, increment and both ratings. Returns how many fields were read.
int ReadMoveTail(Scanner& in, LineFields& f) {
    int n = 0;
    (in.Number(f.move_num) && ++n && in.Word(f.node) && ++n && in.Number(redtime) && ++n &&
     in.Number(blacktime) && ++n && in.Number(f.increment) && ++n && in.Number(f.redrating) &&
     ++n && in.Number(f.blackrating) && ++n);
    return n;
}

// Game number and the four words after it. Returns how many fields were read.
int ReadGameWords(Scanner& in, LineFields& f) {
    int n = 0;
    (in.Number(f.game_num) && ++n && in.Word(f.redname) && ++n && in.Word(f.none) && ++n &&
     in.Word(f.blackname) && ++n && in.Word(f.str) && ++n);
    return n;
}

// A move text names two points: column letter, row digit, any separator, letter, digit.
bool MoveOnBoard(const char* node) {
    return std::strlen(node) >= 5 && node[0] >= 'A' && node[0] <= 'I' && node[1] >= '0' &&
           node[1] <= '9' && node[3] >= 'A' && node[3] <= 'I' && node[4] >= '0' && node[4] <= '9';
}

// Moves the piece of a move text and puts the board cursor on its destination.
void ShowMove(const char* node) {
    movepiece(node[0], node[1] - '0', node[3], node[4] - '0');
    cursor_x = node[3];
    cursor_y = int16_t(node[4] - '0');
}

void WriteClock(int16_t t) {
    cprintf("%3d:%02d", t / 60, t % 60);
}

// One player's panel from scratch: clock, rating, name.
void FillPanel(void (*panel)(), int16_t t, int16_t rating, const char* name) {
    panel();
    clrscr();
    WriteClock(t);
    gotoxy(10, 1);
    cprintf("(%4d)", rating);
    gotoxy(17, 1);
    cprintf("%-10.10s", name);
}

// Starts following a game: the client screen afresh, the reported clocks, both panels, title.
// The tail fields that the line does not supply keep their values: the clocks their previous
// ones, the ratings 0. Returns how many tail fields were read.
int FollowGame(const char* tail, LineFields& f) {
    if (current_game && current_game != f.game_num) KillGame(current_game);
    InitWin();
    current_game = f.game_num;
    red_to_move = 1;
    prev_time = clock();
    Scanner in(tail, 0);
    const int n = ReadMoveTail(in, f);
    FillPanel(RedNameWin, redtime, f.redrating, f.redname);
    FillPanel(BlackNameWin, blacktime, f.blackrating, f.blackname);
    WriteGameName(f.game_num);
    return n;
}

// The title window, columns 43-80 of rows 1 and 2, white on red.
void TitleWin() {
    window(43, 1, 80, 2);
    textcolor(WHITE);
    textbackground(RED);
}

// Row 2 of the title window gets the notice's words after the game number: control bytes shown
// as blanks, at most 37 characters, since writing the row's last cell would scroll row 1 away.
void WriteNotice(const char* text) {
    constexpr size_t kWidth = 37;
    char shown[kWidth + 1];
    while (IsBlank(*text))
        ++text;
    size_t n = 0;
    for (; n < kWidth && text[n]; ++n)
        shown[n] = static_cast<unsigned char>(text[n]) < 0x20 ? ' ' : text[n];
    shown[n] = '\0';
    gotoxy(1, 2);
    cprintf("%*s", int(kWidth), "");
    gotoxy(1, 2);
    cputs(shown);
}

// Where the notice's own words begin: after the game number when there is one, else after
// "Game".
const char* NoticeText(const char* line) {
    const size_t len = std::strlen(line);
    const char* p = line + (len < 5 ? len : 5);
    while (IsBlank(*p))
        ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p >= '0' && *p <= '9') {
        while (*p >= '0' && *p <= '9')
            ++p;
        return p;
    }
    return line + (len < 5 ? len : 5);
}

status ParseGameLine(const char* line, LineFields& f) {
    Scanner second(line, 5);
    if (!second.Word(f.str)) return SHOW; // "Game" alone: no kind
    if (std::strcmp(f.str, "Saved") == 0) return SHOW;

    Scanner in(line, 5);
    const int words = ReadGameWords(in, f);
    if (std::strcmp(f.str, "created.") == 0) {
        // A creation line: acted on only with its game number and all four words.
        if (words < 5) return HIDE;
        const char* s = std::strstr(line, "created.");
        const size_t rest = std::strlen(s);
        FollowGame(s + (rest < 9 ? rest : 9), f);
        BoardWin();
        gotoxy(xrel('E'), yrel(4));
        return HIDE;
    }

    if (f.str[0] < '0' || f.str[0] > '9') {
        // A game notice, about any game: the following ends.
        current_game = 0;
        red_to_move = 1;
        TitleWin();
        WriteNotice(NoticeText(line));
        return SHOW;
    }

    // A move report: acted on once it has the move text; clocks it lacks keep their values.
    Scanner report(line, 5);
    int n = 0;
    (report.Number(f.game_num) && ++n && report.Word(f.redname) && ++n && report.Word(f.none) &&
     ++n && report.Word(f.blackname) && ++n);
    if (n == 4) n += ReadMoveTail(report, f);
    if (n < 6) return HIDE;

    prev_time = clock();
    const bool red_moved = red_to_move != 0;
    red_moved ? RedNameWin() : BlackNameWin();
    WriteClock(red_moved ? redtime : blacktime);
    gotoxy(31, 1);
    cputs(f.node);
    red_moved ? BlackNameWin() : RedNameWin();
    gotoxy(31, 1);
    cputs("     ");
    red_to_move = red_moved ? 0 : 1;
    if (MoveOnBoard(f.node)) {
        ShowMove(f.node);
    } else {
        BoardWin();
        gotoxy(xrel(cursor_x), yrel(cursor_y));
    }
    return HIDE;
}

status ParseObserveLine(const char* line, LineFields& f) {
    Scanner second(line, 9);
    second.Word(f.keystr);
    if (std::strcmp(f.keystr, "Game") != 0) return SHOW;

    Scanner in(line, 14);
    const int words = ReadGameWords(in, f);
    if (words < 1) return SHOW; // no game number: no kind
    if (f.game_num == current_game) {
        InitWin();
        current_game = 0;
        return SHOW;
    }
    if (std::strcmp(f.str, "added") != 0) return HIDE;

    // Observation added: acted on only when the line holds the start of its move tail.
    const char* s = std::strstr(line, "list.");
    if (!s) return HIDE;
    const size_t rest = std::strlen(s);
    const int n = FollowGame(s + (rest < 6 ? rest : 6), f);
    if (n >= 2) {
        f.move_num % 2 ? RedNameWin() : BlackNameWin();
        gotoxy(31, 1);
        cputs(f.node);
    }
    return HIDE;
}

status Parse(char* line, LineFields& f) {
    if (line[0] == '(') {
        // A move line: a first word, then the move text. The board shows only a move on it;
        // the move passes to the other side in any case.
        Scanner in(line, 0);
        if (in.Word(f.keystr) && in.Word(f.node) && MoveOnBoard(f.node)) ShowMove(f.node);
        red_to_move = red_to_move ? 0 : 1;
        return HIDE;
    }
    if (line[0] == '\0') return SHOW;

    Scanner first(line, 0);
    first.Word(f.keystr);
    if (std::strcmp(f.keystr, "Game") == 0) return ParseGameLine(line, f);
    if (std::strcmp(f.keystr, "observe:") == 0) return ParseObserveLine(line, f);
    return HIDE;
}

} // namespace

bool LineFieldsSound(const LineFields& f) {
    auto sound = [](const char* field, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (field[i] == '\0') return true;
            if (IsBlank(field[i])) return false;
        }
        return false;
    };
    return sound(f.keystr, sizeof f.keystr) && sound(f.str, sizeof f.str) &&
           sound(f.redname, sizeof f.redname) && sound(f.blackname, sizeof f.blackname) &&
           sound(f.none, sizeof f.none) && sound(f.node, sizeof f.node);
}

status LineParse(char* line) {
    LineFields fields{};
    const status result = Parse(line, fields);
    if (line_fields_probe) line_fields_probe(fields);
    return result;
}

void WriteGameName(int n) {
    TitleWin();
    clrscr();
    cprintf("GAME %d", n);
}

void KillGame(int n) {
    char string[80];
    std::snprintf(string, sizeof string, "ob %d\r", n);
    *pcomport << string;
}

} // namespace pemra
