/*
 * Computes CRCs from a fixed table of model rows. SelectModel finds a row by exact name and builds
 * the 256-entry table for it. Reset loads the row's initial value, and Update and UpdateLine feed
 * bytes through UpdateByte. Finish pushes width/8 zero bytes through the register, reflects when
 * the row asks for it, and masks the result to the width. The constructor builds no table, so
 * SelectModel and Reset must come before the first Update.
 */
#include "loader/Crc.h"

#include <cstring>

namespace {

constexpr CCrc::TModel kModels[] = {
    {"X25", 16, 0x1021, 0xFFFF, false, false},
    {"CRC-16", 16, 0x8005, 0, false, false},
    {"ARC", 16, 0x8005, 0, true, true},
    {"XMODEM", 16, 0x8408, 0, true, true},
    {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true},
};

// Width 16 gives 0xFFFF. Width 32 is handled apart because shifting 1u by 32 is undefined.
constexpr std::uint32_t Mask(int width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }

// Mirrors the low bits: Reflect(0x01, 8) is 0x80, and Reflect(0x0003, 16) is 0xC000.
std::uint32_t Reflect(std::uint32_t value, int bits) {
    std::uint32_t result = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i)) result |= 1u << (bits - 1 - i);
    return result;
}

// The register is a signed 32-bit value in the controller tools: right shifts copy the sign bit.
std::uint32_t ShiftRightArithmetic(std::uint32_t value, int bits) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> bits);
}

} // namespace

CCrc::CCrc() : m_pModel(&kModels[0]) {}

bool CCrc::SelectModel(const char* name) {
    if (!name) return false;
    for (const TModel& model : kModels) {
        if (std::strcmp(model.name, name) != 0) continue;
        m_pModel = &model;
        const int width = model.width;
        // Each entry puts the byte in the top 8 bits of the register and shifts it out eight
        // times, XORing in the polynomial whenever the top bit is set. For CRC-16, entry 1 starts
        // at 0x0100 and reaches 0x8000 after seven shifts; the eighth gives 0x10000 ^ 0x8005,
        // which masks to 0x8005.
        for (std::uint32_t j = 0; j < 256; ++j) {
            std::uint32_t d = model.reflectIn ? Reflect(j, 8) : j;
            d <<= width - 8;
            for (int bit = 0; bit < 8; ++bit)
                d = (d & (1u << (width - 1))) ? (d << 1) ^ model.polynomial : d << 1;
            if (model.reflectIn) d = Reflect(d, width);
            m_Table[j] = d & Mask(width);
        }
        return true;
    }
    return false;
}

void CCrc::Reset() { m_nRegister = m_pModel->initial; }

void CCrc::UpdateByte(std::uint8_t byte) {
    const int shift = m_pModel->width - 8;
    // Reflected rows shift right, take the new byte in at the top and index the table by the
    // register's low byte. Other rows shift left, take the byte in at the bottom and index by the
    // top byte. In that case bits above the width stay in the register until Finish masks them
    // off.
    if (m_pModel->reflectIn) {
        m_nRegister = ((static_cast<std::uint32_t>(byte) << shift) | ShiftRightArithmetic(m_nRegister, 8)) ^
                      m_Table[m_nRegister & 0xFF];
    } else {
        m_nRegister = ((m_nRegister << 8) | byte) ^ m_Table[ShiftRightArithmetic(m_nRegister, shift) & 0xFF];
    }
}

void CCrc::Update(const char* data, int length) {
    for (int i = 0; i < length; ++i) UpdateByte(static_cast<std::uint8_t>(data[i]));
}

void CCrc::UpdateLine(const char* text) {
    Update(text, static_cast<int>(std::strlen(text)));
    UpdateByte(0xAA);
}

std::uint32_t CCrc::Finish() {
    // Two zero bytes for a 16-bit row and four for CRC-32, so every message byte has passed all
    // the way through the register.
    for (int i = 0; i < m_pModel->width / 8; ++i) UpdateByte(0);
    if (m_pModel->reflectOut) m_nRegister = Reflect(m_nRegister & Mask(m_pModel->width), m_pModel->width);
    return m_nRegister & Mask(m_pModel->width);
}
