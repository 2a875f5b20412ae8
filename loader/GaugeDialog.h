#pragma once
// The progress window shown while programs load or compile: caption "Progress", a line of text
// ("???" until set) above a progress bar. The window itself is the UI service's one progress
// window; this object keeps its text and range so that either can change alone.

#include <string>

class CGaugeDialog;

// The bar of the window, driven by its users with a range from 0 and a position.
class CProgressCtrl {
public:
    explicit CProgressCtrl(CGaugeDialog& owner) : m_Owner(owner) {}
    void SetRange(int lower, int upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void SetPos(int position);
    int GetPos() const { return m_nPos; }
    int GetUpper() const { return m_nUpper; }

private:
    friend class CGaugeDialog;
    CGaugeDialog& m_Owner;
    int m_nUpper = 100;
    int m_nPos = 0;
};

class CGaugeDialog {
public:
    static constexpr const char* kCaption = "Progress";

    explicit CGaugeDialog(void* parent = nullptr);
    virtual ~CGaugeDialog();
    CGaugeDialog(const CGaugeDialog&) = delete;
    CGaugeDialog& operator=(const CGaugeDialog&) = delete;

    // Shows the window (modeless, visible at once).
    bool Create(void* parent);
    void SetText(const std::string& text);
    // The window keeps its size; where it stands is the UI's choice, so the position is kept only.
    void MoveTo(int x, int y);
    void DestroyWindow();
    bool IsCreated() const { return m_bCreated; }

    std::string m_strText = "???";
    CProgressCtrl m_Progress;

private:
    friend class CProgressCtrl;
    void Show();
    void Update();

    void* m_pParent;
    bool m_bCreated = false;
    int m_nX = 0;
    int m_nY = 0;
};
