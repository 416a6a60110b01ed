#pragma once

#include <atomic>

#include "reader/message_target.h"
#include "ui/win32/windows_api.h"

// Carries the worker's messages to a window as posted window messages (PostMessageW), so
// they arrive in the window's own message loop, in the order they were posted, and never
// block the poster. Before the window is attached and after it is detached, messages are
// dropped: a window handle that is gone may already name another window.
class CWindowMessageTarget : public IMessageTarget {
  public:
    CWindowMessageTarget() = default;
    CWindowMessageTarget(const CWindowMessageTarget&) = delete;
    CWindowMessageTarget& operator=(const CWindowMessageTarget&) = delete;

    void Attach(HWND window) { m_hWnd.store(window); }
    void Detach() { m_hWnd.store(nullptr); }
    HWND Window() const { return m_hWnd.load(); }

    // Any thread.
    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

  private:
    std::atomic<HWND> m_hWnd{nullptr};
};
