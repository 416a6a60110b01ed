#pragma once

#include "ui/logind_inhibitor.h"

// Keeps an update from being cut off half-way: from the confirmed START until the update
// has ended, the process holds back the signals that would end it, and logind (where one
// answers on the system bus) holds back shutdown and sleep.
class CUpdateGuard {
  public:
    CUpdateGuard() = default;
    ~CUpdateGuard() { End(); }
    CUpdateGuard(const CUpdateGuard&) = delete;
    CUpdateGuard& operator=(const CUpdateGuard&) = delete;

    void Begin();
    // True when the process was asked to end meanwhile: the caller then skips what is left
    // (the result box) and lets the process end, which carries the request out after the
    // usual exit processing.
    bool End();
    bool Active() const { return m_bActive; }

  private:
    bool m_bActive = false;
    LogindInhibitor m_inhibitor;
};
