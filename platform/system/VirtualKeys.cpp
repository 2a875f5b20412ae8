/*
 * Maps a Qt key code to the desktop virtual-key code. Digits and letters are passed through or
 * shifted arithmetically, and function keys are offset from 0x70. Everything else is found by a
 * linear search of three tables, tried in a fixed order. 0 serves both as the table search's "not
 * found" and as the final answer for unknown keys.
 */
#include "platform/system/VirtualKeys.h"

namespace {

// One table row: a Qt key and the code it produces; rows with the same code are aliases of one
// physical key.
struct TKeyCode {
    int qtKey;
    int code;
};

// Named keys.
constexpr TKeyCode kNamed[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Backtab, 0x09},     {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},     {Qt::Key_Shift, 0x10},       {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},       {Qt::Key_AltGr, 0x12},     {Qt::Key_Pause, 0x13},       {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, 0x1B},    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},      {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},        {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},      {Qt::Key_Select, 0x29},      {Qt::Key_Printer, 0x2A},
    {Qt::Key_Execute, 0x2B},   {Qt::Key_Print, 0x2C},    {Qt::Key_Insert, 0x2D},      {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},      {Qt::Key_Meta, 0x5B},      {Qt::Key_Super_L, 0x5B},     {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},      {Qt::Key_Sleep, 0x5F},     {Qt::Key_NumLock, 0x90},     {Qt::Key_ScrollLock, 0x91},
};

// Punctuation of a US keyboard: both characters of a key give the key's code.
constexpr TKeyCode kPunctuation[] = {
    {Qt::Key_Semicolon, 0xBA},   {Qt::Key_Colon, 0xBA},      {Qt::Key_Equal, 0xBB},        {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},       {Qt::Key_Less, 0xBC},       {Qt::Key_Minus, 0xBD},        {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},      {Qt::Key_Greater, 0xBE},    {Qt::Key_Slash, 0xBF},        {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},   {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},  {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},   {Qt::Key_Bar, 0xDC},        {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},  {Qt::Key_QuoteDbl, 0xDE},   {Qt::Key_Exclam, 0x31},       {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33},  {Qt::Key_Dollar, 0x34},     {Qt::Key_Percent, 0x35},      {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37},   {Qt::Key_Asterisk, 0x38},   {Qt::Key_ParenLeft, 0x39},    {Qt::Key_ParenRight, 0x30},
};

// Operators of the numeric keypad.
constexpr TKeyCode kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D}, {Qt::Key_Period, 0x6E},
    {Qt::Key_Comma, 0x6E},    {Qt::Key_Slash, 0x6F},
};

// Returns the first matching row's code; no row holds 0, so 0 means only "not found".
template <size_t N>
int Lookup(const TKeyCode (&table)[N], int qtKey) {
    for (const TKeyCode& entry : table)
        if (entry.qtKey == qtKey) return entry.code;
    return 0;
}

} // namespace

int VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Qt's Key_0..Key_9 are 0x30..0x39, the same as the result, so main digits pass through;
    // keypad 5 gives 0x60 + 5 = 0x65.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return keypad ? 0x60 + (qtKey - Qt::Key_0) : qtKey;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
    // F1 gives 0x70, F12 gives 0x7B, F24 gives 0x87.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
    // The keypad table goes first because '*', '+', '-', '.' and '/' also appear in the
    // punctuation table. With the keypad flag, '+' gives 0x6B rather than 0xBB.
    if (keypad)
        if (const int code = Lookup(kKeypad, qtKey)) return code;
    if (const int code = Lookup(kNamed, qtKey)) return code;
    return Lookup(kPunctuation, qtKey);
}
