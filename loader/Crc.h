#pragma once
// Table-driven CRC engine over a small fixed set of models, selected by name. The loader always
// uses "CRC-16" (width 16, polynomial 0x8005, initial value 0, no reflection: CRC-16/UMTS), the
// value the controller checks in the fast-load frames and reports for its programs.
// The engine runs the augmented-message algorithm; for the other rows that gives values that
// differ from the catalogue algorithms of the same names, which is how the controller's own
// tools compute them.

#include <cstdint>

class CCrc {
public:
    struct TModel {
        const char* name;
        int width;
        std::uint32_t polynomial;
        std::uint32_t initial;
        bool reflectIn;
        bool reflectOut;
    };

    // The first model ("X25") is selected but its table not built: select, then reset.
    CCrc();

    // Exact name, letter case included; false (model kept) for an unknown name.
    bool SelectModel(const char* name);
    void Reset();
    void Update(const char* data, int length);
    // The text, then one 0xAA byte standing for its line end.
    void UpdateLine(const char* text);
    // Feeds the augmentation zeros and returns the CRC. The register keeps the changed value, so
    // a further Update without Reset goes on from it.
    std::uint32_t Finish();

    std::uint32_t GetTableEntry(int index) const { return m_Table[index & 0xFF]; }
    const char* GetModelName() const { return m_pModel->name; }

private:
    void UpdateByte(std::uint8_t byte);

    const TModel* m_pModel;
    std::uint32_t m_Table[256] = {};
    std::uint32_t m_nRegister = 0;
};
