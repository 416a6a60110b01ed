#pragma once

#include "ui/win32/windows_api.h"

// A GDI font object owned by whoever holds this: made from a LOGFONT, deleted when it is
// replaced or deleted, or at the latest when its holder ends.
class CFont {
  public:
    CFont() = default;
    ~CFont() { Delete(); }
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Deletes the font object held, if any, and makes a new one from `logFont`. False, and
    // no font object, when the system cannot make one.
    bool Create(const LOGFONTW& logFont) {
        Delete();
        m_hObject = ::CreateFontIndirectW(&logFont);
        return m_hObject != nullptr;
    }

    void Delete() {
        if (m_hObject != nullptr) {
            ::DeleteObject(m_hObject);
            m_hObject = nullptr;
        }
    }

    HFONT Handle() const { return m_hObject; }

  private:
    HFONT m_hObject = nullptr;
};
