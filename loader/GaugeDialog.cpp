/*
 * Keeps the gauge's text, range and position and passes them to the UI service's one progress
 * window. Show sends the caption, text and upper end, and Update sends the position and text only
 * while the window is created.
 */
#include "loader/GaugeDialog.h"

#include "platform/ui/UiService.h"

void CProgressCtrl::SetRange32(int lower, int upper) {
    // The bar always counts from 0; a range is stored as its upper end.
    m_nUpper = upper - lower;
    // Showing again is how the UI learns the new upper end.
    if (m_Owner.m_bCreated) m_Owner.Show();
}

void CProgressCtrl::SetPos(int position) {
    m_nPos = position;
    m_Owner.Update();
}

CGaugeDialog::CGaugeDialog(void* parent) : m_Progress(*this), m_pParent(parent) {}

CGaugeDialog::~CGaugeDialog() { DestroyWindow(); }

bool CGaugeDialog::Create(void* parent) {
    m_pParent = parent;
    m_bCreated = true;
    Show();
    return true;
}

void CGaugeDialog::SetText(const std::string& text) {
    m_strText = text;
    Update();
}

void CGaugeDialog::MoveTo(int x, int y) {
    m_nX = x;
    m_nY = y;
}

void CGaugeDialog::DestroyWindow() {
    if (!m_bCreated) return;
    m_bCreated = false;
    ui::Ui().ProgressHide();
}

void CGaugeDialog::Show() {
    ui::Ui().ProgressShow(kCaption, m_strText, m_Progress.m_nUpper);
    if (m_Progress.m_nPos != 0) Update();
}

void CGaugeDialog::Update() {
    if (m_bCreated) ui::Ui().ProgressSet(m_Progress.m_nPos, m_strText);
}
