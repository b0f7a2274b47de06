// Reading a program's screen back through libvterm: cells, colours, cursor, title.
#include "vterm_screen.h"

#include <vterm.h>

#include <cstdio>

namespace e2e {

namespace {

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The palette index a colour stands for: indexed colours as they are, direct colours matched
// against the palette, the terminal's defaults as kDefaultColour.
int palette_index(VTermScreen* screen, VTerm* vt, VTermColor colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    vterm_screen_convert_color_to_rgb(screen, &colour);
    VTermState* state = vterm_obtain_state(vt);
    for (int i = 0; i < 256; ++i) {
        VTermColor p;
        vterm_state_get_palette_color(state, i, &p);
        vterm_state_convert_color_to_rgb(state, &p);
        if (p.rgb.red == colour.rgb.red && p.rgb.green == colour.rgb.green &&
            p.rgb.blue == colour.rgb.blue)
            return i;
    }
    return kRgbColour;
}

} // namespace

struct VtermCallbacks {
    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<VtermScreen*>(user);
        if (prop == VTERM_PROP_TITLE && value->string) self->title_ = value->string;
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
        return 1;
    }
    static void output(const char* s, size_t len, void* user) {
        static_cast<VtermScreen*>(user)->replies_.append(s, len);
    }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, VtermCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

VtermScreen::VtermScreen(int cols, int rows) : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, VtermCallbacks::output, this);
    // Bold with one of the eight basic colours shows its bright twin, as most terminals do.
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
    vterm_free(vt_);
}

void VtermScreen::feed(const std::string& bytes) {
    if (bytes.empty()) return;
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

Cell VtermScreen::cell(int col, int row) const {
    Cell out;
    if (col < 1 || col > cols_ || row < 1 || row > rows_) {
        out.text = "";
        out.width = 0;
        return out;
    }
    VTermScreenCell c{};
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(screen_, pos, &c);
    if (c.chars[0] == static_cast<uint32_t>(-1)) {
        out.width = 0;
    } else if (c.chars[0] == 0) {
        out.text = " ";
        out.width = 1;
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
            append_utf8(out.text, c.chars[i]);
        out.width = c.width;
    }
    out.bold = c.attrs.bold;
    out.reverse = c.attrs.reverse;
    int fg = palette_index(screen_, vt_, c.fg, true);
    int bg = palette_index(screen_, vt_, c.bg, false);
    out.fg = out.reverse ? bg : fg;
    out.bg = out.reverse ? fg : bg;
    return out;
}

std::string VtermScreen::row_text(int row) const {
    std::string out;
    for (int col = 1; col <= cols_; ++col)
        out += cell(col, row).text;
    return out;
}

std::string VtermScreen::row_trimmed(int row) const {
    std::string out = row_text(row);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string VtermScreen::dump() const {
    std::string out;
    for (int row = 1; row <= rows_; ++row) {
        char label[16];
        snprintf(label, sizeof label, "%2d|", row);
        out += label + row_trimmed(row) + "\n";
    }
    char cursor[64];
    snprintf(cursor, sizeof cursor, "cursor at column %d, row %d\n", cursor_col(), cursor_row());
    return out + cursor;
}

bool VtermScreen::contains(const std::string& text) const {
    for (int row = 1; row <= rows_; ++row)
        if (row_text(row).find(text) != std::string::npos) return true;
    return false;
}

int VtermScreen::cursor_col() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int VtermScreen::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

std::string VtermScreen::take_replies() {
    std::string out;
    out.swap(replies_);
    return out;
}

} // namespace e2e
