// Shared header of the program: enumerations, the board, colour and key constants, the serial
// class and the declarations of the global state and of every module's operations.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace pemra {

// The program calls the PC's run time by its DOS names; `clock` is the tick counter's.
using namespace dos;
using dos::clock;

enum COLORS {
    BLACK,
    BLUE,
    GREEN,
    CYAN,
    RED,
    MAGENTA,
    BROWN,
    LIGHTGRAY,
    DARKGRAY,
    LIGHTBLUE,
    LIGHTGREEN,
    LIGHTCYAN,
    LIGHTRED,
    LIGHTMAGENTA,
    YELLOW,
    WHITE
};

enum Token { KING, GUARD, MINISTER, KNIGHT, ROOK, CANNON, PAWN };

enum status { SHOW, HIDE };

struct board {
    char array[10][9]; // [row 0..9][column 'A'..'I']
};
extern const board Bconst;

// Window colours.
constexpr int BWinbcolor = LIGHTGRAY, BWinfcolor = WHITE;
constexpr int LeftBdWinbcolor = LIGHTGRAY, LeftBdWinfcolor = WHITE;
constexpr int RightBdWinbcolor = LIGHTGRAY, RightBdWinfcolor = WHITE;
constexpr int TopCoordWinbcolor = LIGHTGRAY, TopCoordWinfcolor = WHITE;
constexpr int BotCoordWinbcolor = LIGHTGRAY, BotCoordWinfcolor = WHITE;
constexpr int CommWinbcolor = BLUE, CommWinfcolor = WHITE;
constexpr int TitleWinbcolor = LIGHTGRAY, TitleWinfcolor = YELLOW;
constexpr int MessWinbcolor = BLUE, MessWinfcolor = WHITE;
constexpr int TopBdWinbcolor = LIGHTGRAY, TopBdWinfcolor = WHITE;
constexpr int BotBdWinbcolor = LIGHTGRAY, BotBdWinfcolor = WHITE;

// Key codes: scan codes of extended keys, and character codes.
constexpr int HOME = dos::key::kHome, UP = dos::key::kUp, PgUp = dos::key::kPgUp,
              LEFT = dos::key::kLeft, RIGHT = dos::key::kRight, END = dos::key::kEnd,
              DOWN = dos::key::kDown, PgDn = dos::key::kPgDn;
constexpr int ENTER = 0x0D, SPACE = 0x20;
constexpr int Mark = -64; // attribute change that marks a board point

// The serial port: set-up in the constructor, teardown in the destructor, bytes through the
// stream operators.
class serial {
  public:
    serial(int Port, int Speed, int Parity, int Bits, int StopBit);
    ~serial();
    serial& operator>>(char& ch);
    serial& operator<<(char x);
    serial& operator<<(const char* string);

    int SetPort(int Port);
    int SetSpeed(int Speed);
    int SetOthers(int Parity, int Bits, int StopBit);
    void init_serial();
    void comm_off();

  private:
    int16_t flag;
};

// Line configuration (config). speed is 32-bit so that rates above 32767 can be used.
extern int16_t port;
extern int32_t speed;
extern int16_t parity, bits, stopbits;

// Modes and focus (support).
extern int16_t client, cursor_in_board, comm_x, comm_y;
extern char cursor_x;
extern int16_t cursor_y;

// Followed game (serparse, serial6).
extern int16_t current_game, red_to_move, redtime, blacktime;
extern int32_t prev_time, current_time;

// Serial line (serialau). SError and endbuf are written by the receive handler.
extern serial* pcomport;
extern volatile int16_t SError;
extern volatile uint16_t startbuf, endbuf;
extern int16_t portbase;
extern isr_t oldvects[2];

// serial6: main loop, break handler, clocks.
int c_break();
void RouteByte(char c);
void UpdateClock();

// config
void ReadConfig();

// import6: incoming character routing and line assembly.
void FullScreenMode(char c);
void CommentMode(char c);
void BoardMode(char c);
void MakeLine(char c);

// export6: keyboard dispatcher.
int HandleKeyboard();

// serparse: server line parser.
status LineParse(char* line);
void WriteGameName(int n);
void KillGame(int n);

// hzboard: the board and the display-system calls.
void Initialize();
void CreateBoard();
void InitPieces();
void DrawPiece(Token piecename, COLORS piececolor, char x, int y);
int ZwdosIsLoaded();
void SetHzMode();
void HzPutc(char c1, char c2, int x, int y, int bfcolors);
int InHzMode();
void LeaveHzMode(); // display-system function 9

// hzwindow: window functions.
void BlackNameWin();
void TopCoordWin();
void LeftBdWin();
void BoardWin();
void RightBdWin();
void BotCoordWin();
void RedNameWin();
void CommWin();
void ClearAll();

// support: coordinates, move display, client mode and focus, board cursor and move entry.
int xabs(char x);
int yabs(int y);
int xrel(char x);
int yrel(int y);
void movepiece(char x1, int y1, char x2, int y2);
void AddBkColorAt(char x, int y, int offset);
void PaintTerminalScreen();
void InitWin();
void SwitchToFullScreen();
void SwitchWin();
void CursorAction(char dkey);
void SpaceAction();

// serialau: module operations of the serial driver.
void com_int();
void setvects();
void resvects();
void i_enable(int pnum);
void i_disable();
void comm_on();

// For tests: the program's state back to its start values (pcomport is forgotten, not freed).
void ResetProgram();
// For tests: the private state of the modules back to its start values.
void ResetLineAssembly(); // import6
void ResetMoveEntry();    // support
void ResetRing();         // serialau: ring buffer contents and indices

} // namespace pemra
