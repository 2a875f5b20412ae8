#pragma once
// The virtual-key codes of the desktop keyboard interface that the operator dialogs were written
// against, from Qt's key codes. Letters (0x41..0x5A) and digits (0x30..0x39) have the same values
// in both; the rest comes from a table. A key the table does not know has no code (0).

#include <Qt>

// `modifiers` tells the numeric keypad's digits and operators (0x60..0x6F) from the main ones.
// Punctuation is mapped as it lies on a US keyboard, shifted or not (Shift+1 is the key "1").
int VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
