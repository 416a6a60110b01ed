#pragma once

#include "ui/win32/font.h"
#include "ui/win32/windows_api.h"

// A static text control that draws in its own font and colour on the button-face colour.
// Its parent reflects WM_CTLCOLORSTATIC to CtlColor, which puts font and colours into the
// control's device context and hands back the background brush.
class CTbStatic {
  public:
    CTbStatic();
    // Deletes the own font; the window itself goes with its parent.
    ~CTbStatic() = default;
    CTbStatic(const CTbStatic&) = delete;
    CTbStatic& operator=(const CTbStatic&) = delete;

    // Creates the control window: a "Static" child of `parent` at `rect` (the parent's
    // client coordinates, in pixels). False when the window cannot be created, or already
    // exists (it is then kept as it is).
    bool Create(const wchar_t* text, DWORD style, const RECT& rect, HWND parent, int id);

    // Replaces the own font (height, width and weight only; LOGFONT units) and redraws at
    // once. The window must exist.
    void SetLabelFont(int height, int width, int weight);
    // Sets the text colour and redraws at once. The window must exist.
    void SetLabelColor(COLORREF colour);

    // The reflected colour request: own font, background and text colour into `dc`;
    // returns the background brush. The control-colour code is not looked at.
    HBRUSH CtlColor(HDC dc, UINT ctlColor);

    HWND GetSafeHwnd() const { return m_hWnd; }
    COLORREF TextColor() const { return m_crText; }
    const LOGFONTW& LogFont() const { return m_logFont; }
    // The own font object; null until SetLabelFont made one.
    HFONT LabelFont() const { return m_font.Handle(); }

  private:
    void RedrawNow();

    HWND m_hWnd = nullptr;
    // The system's own button-face brush: it follows a change of the system colours, and
    // it is never deleted.
    HBRUSH m_brBack;
    COLORREF m_crText = 0;
    LOGFONTW m_logFont{};
    CFont m_font;
};
