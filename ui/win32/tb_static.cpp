/*
 * Wraps a static control whose looks are applied on request: the setters store a font or colour
 * and force a repaint, and CtlColor puts the stored values into the device context when the parent
 * reflects its colour message.
 */
#include "ui/win32/tb_static.h"

CTbStatic::CTbStatic() : m_brBack(::GetSysColorBrush(COLOR_BTNFACE)) {}

bool CTbStatic::Create(const wchar_t* text, DWORD style, const RECT& rect, HWND parent, int id) {
    if (m_hWnd != nullptr) {
        return false;
    }
    m_hWnd = ::CreateWindowExW(
        0, L"Static", text, style, rect.left, rect.top, rect.right - rect.left,
        rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    return m_hWnd != nullptr;
}

void CTbStatic::SetLabelFont(int height, int width, int weight) {
    m_logFont.lfHeight = height;
    m_logFont.lfWidth = width;
    m_logFont.lfWeight = weight;
    // The other LOGFONT fields stay zero, so the face name is empty and the font mapper chooses
    // one.
    m_font.Create(m_logFont);
    RedrawNow();
}

void CTbStatic::SetLabelColor(COLORREF colour) {
    m_crText = colour;
    RedrawNow();
}

HBRUSH CTbStatic::CtlColor(HDC dc, UINT) {
    // The brush's colour is read back so that the text background matches the surface around it.
    LOGBRUSH brush{};
    ::GetObjectW(m_brBack, sizeof brush, &brush);
    // Without a font of its own the control keeps the font it selected itself.
    if (m_font.Handle() != nullptr) {
        ::SelectObject(dc, m_font.Handle());
    }
    ::SetBkColor(dc, brush.lbColor);
    ::SetTextColor(dc, m_crText);
    return m_brBack;
}

void CTbStatic::RedrawNow() {
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}
