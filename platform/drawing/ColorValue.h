#pragma once
// Colour values as the desktop platform stores them: 0x00BBGGRR (red in the low byte). The top
// byte marks a system colour there; these helpers take the low 24 bits only.

#include <QColor>

#include <cstdint>

inline QColor fromTColor(std::int32_t Value) {
    const auto v = static_cast<std::uint32_t>(Value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

inline std::int32_t toTColor(const QColor& Colour) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Colour.red()) |
                                     (static_cast<std::uint32_t>(Colour.green()) << 8) |
                                     (static_cast<std::uint32_t>(Colour.blue()) << 16));
}
