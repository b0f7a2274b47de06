// The board picture: the empty board as HZ text between its edges, the column labels, the
// pieces of the opening position, and the calls into the Chinese display system.
#include <cstring>
#include <initializer_list>

#include "common.h"

namespace pemra {

// The opening position, row 0 (red's back row) first; upper case red, lower case black.
const board Bconst = {{
    {'R', 'N', 'M', 'G', 'K', 'G', 'M', 'N', 'R'},
    {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
    {'.', 'C', '.', '.', '.', '.', '.', 'C', '.'},
    {'P', '.', 'P', '.', 'P', '.', 'P', '.', 'P'},
    {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
    {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
    {'p', '.', 'p', '.', 'p', '.', 'p', '.', 'p'},
    {'.', 'c', '.', '.', '.', '.', '.', 'c', '.'},
    {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
    {'r', 'n', 'm', 'g', 'k', 'g', 'm', 'n', 'r'},
}};

namespace {

// The display system's multiplex number and its presence signature.
constexpr uint16_t kZwdos = 0xE6A7;
constexpr uint16_t kZwdosSignature = 0x7A57;

uint16_t ZwdosCall(uint16_t function, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0) {
    REGS16 in{}, out{};
    in.ax = kZwdos;
    in.bx = function;
    in.cx = cx;
    in.dx = dx;
    in.si = si;
    int86(0x2F, &in, &out);
    return out.ax;
}

// 19 lines of 17 pairs, row 9 at the top; odd lines are the points, even ones lie between.
const char kBoardText[] = "&3&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&7\r\n"
                          "&'  &&  &&  &&#\\&&#/&&  &&  &&  &'\r\n"
                          "&D&$&`&$&`&$&`&$&`&$&`&$&`&$&`&$&L\r\n"
                          "&'  &&  &&  &&#/&&#\\&&  &&  &&  &'\r\n"
                          "&D&$&o&$&`&$&`&$&`&$&`&$&`&$&o&$&L\r\n"
                          "&'  &&  &&  &&  &&  &&  &&  &&  &'\r\n"
                          "&G&$&`&$&o&$&`&$&o&$&`&$&o&$&`&$&O\r\n"
                          "&'  &&  &&  &&  &&  &&  &&  &&  &'\r\n"
                          "&G&%&[&%&[&%&[&%&[&%&[&%&[&%&[&%&O\r\n"
                          "&'                              &'\r\n"
                          "&G&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&O\r\n"
                          "&'  &&  &&  &&  &&  &&  &&  &&  &'\r\n"
                          "&G&$&`&$&o&$&`&$&o&$&`&$&o&$&`&$&O\r\n"
                          "&'  &&  &&  &&  &&  &&  &&  &&  &'\r\n"
                          "&D&$&o&$&`&$&`&$&`&$&`&$&`&$&o&$&L\r\n"
                          "&'  &&  &&  &&#\\&&#/&&  &&  &&  &'\r\n"
                          "&D&$&`&$&`&$&`&$&`&$&`&$&`&$&`&$&L\r\n"
                          "&'  &&  &&  &&#/&&#\\&&  &&  &&  &'\r\n"
                          "&;&%&[&%&[&%&[&%&[&%&[&%&[&%&[&%&?";
static_assert(sizeof kBoardText - 1 == 19 * 34 + 18 * 2);

// Full-width digits above the columns, Chinese numerals below them.
const char kTopCoord[] = "~{!!#1!!#2!!#3!!#4!!#5!!#6!!#7!!#8!!#9!!~}";
const char kBotCoord[] = "~{  >E!!0K!!F_!!Ay!!Ne!!KD!!H}!!6~!!R;!!~}";
static_assert(sizeof kTopCoord == 43 && sizeof kBotCoord == 43);

// Each piece's character as the two 7-bit bytes of its GB2312 code: [kind][0 red, 1 black].
const char kPieceChars[7][2][2] = {
    {{0x4B, 0x27}, {0x3D, 0x2B}}, // king
    {{0x4A, 0x4B}, {0x4A, 0x3F}}, // guard
    {{0x4F, 0x60}, {0x4F, 0x73}}, // minister
    {{0x42, 0x6D}, {0x42, 0x6D}}, // knight
    {{0x33, 0x35}, {0x33, 0x35}}, // rook
    {{0x45, 0x5A}, {0x45, 0x5A}}, // cannon
    {{0x31, 0x78}, {0x57, 0x64}}, // pawn
};

// The letters of the opening position by Token.
const char kPieceLetters[] = "KGMNRCP";

} // namespace

int ZwdosIsLoaded() {
    return ZwdosCall(0, 0, kZwdosSignature) == kZwdosSignature ? 1 : 0;
}

void SetHzMode() {
    ZwdosCall(2);
}

void HzPutc(char c1, char c2, int x, int y, int bfcolors) {
    const auto cx = uint16_t((uint8_t(y) << 8) | uint8_t(x));
    const auto dx = uint16_t((uint8_t(c1) << 8) | uint8_t(c2));
    ZwdosCall(4, cx, dx, uint16_t(bfcolors));
}

int InHzMode() {
    return ZwdosCall(8);
}

void LeaveHzMode() {
    ZwdosCall(9);
}

void Initialize() {
    ClearAll();
    CreateBoard();
    InitPieces();
}

void CreateBoard() {
    char topcoord_str[43], botcoord_str[43];
    std::memcpy(topcoord_str, kTopCoord, sizeof topcoord_str);
    std::memcpy(botcoord_str, kBotCoord, sizeof botcoord_str);

    BoardWin();
    clrscr();
    cputs(kBoardText);

    // The edge windows are written up to their last cell; the scroll this causes moves rows
    // that are all alike.
    LeftBdWin();
    clrscr();
    for (int row = 1; row <= 19; ++row) {
        gotoxy(1, row);
        cputs("~{!!");
    }
    RightBdWin();
    clrscr();
    for (int row = 1; row <= 19; ++row) {
        gotoxy(1, row);
        cputs("!!~}");
    }

    TopCoordWin();
    clrscr();
    gotoxy(1, 1);
    cputs(topcoord_str);
    BotCoordWin();
    clrscr();
    gotoxy(1, 1);
    cputs(botcoord_str);
}

// Red first, then black; within a side by kind, from the back row forward, left to right.
void InitPieces() {
    for (const COLORS side : {RED, BLACK}) {
        for (int kind = KING; kind <= PAWN; ++kind) {
            const char letter = side == RED ? kPieceLetters[kind] : char(kPieceLetters[kind] + 32);
            for (int step = 0; step < 10; ++step) {
                const int y = side == RED ? step : 9 - step;
                for (int col = 0; col < 9; ++col)
                    if (Bconst.array[y][col] == letter)
                        DrawPiece(Token(kind), side, char('A' + col), y);
            }
        }
    }
}

void DrawPiece(Token piecename, COLORS piececolor, char x, int y) {
    const int column = 4 * (x - 'A') + 4;
    const int row = 2 * (9 - y) + 2;
    const int side = piececolor == RED ? 0 : 1;
    const int attr = piececolor == RED ? 0x74 : 0x70;
    const char* ch = kPieceChars[piecename][side];
    HzPutc(ch[0], ch[1], column, row, attr);
}

} // namespace pemra
