#pragma once

#include <thread>

#include "platform/posix_fd.h"
#include "ui/logind_inhibitor.h"

// Keeps an update from being cut off half-way: from the confirmed START until the update has
// ended, logind (where one answers on the system bus) holds back shutdown and sleep. The
// lock is asked for on a thread of its own, so that a slow or silent bus never holds up the
// dialog. The signals that would end the process are held by the worker while the update
// really runs (platform/termination_hold.h).
class CUpdateGuard {
  public:
    CUpdateGuard() = default;
    ~CUpdateGuard() { End(); }
    CUpdateGuard(const CUpdateGuard&) = delete;
    CUpdateGuard& operator=(const CUpdateGuard&) = delete;

    // Returns at once; the lock is asked for meanwhile (kInhibitLimit at most).
    void Begin();
    // Gives the lock back, or stops asking for it, at once. True when the process was asked
    // to end meanwhile: the caller then skips what is left (the result box) and lets the
    // process end, which carries the request out after the usual exit processing.
    bool End();
    // Waits until the asking has ended (kInhibitLimit at most): whether logind granted the
    // lock. For tests; the dialog never waits for it.
    bool Inhibiting();

  private:
    void StopAsking();

    LogindInhibitor m_inhibitor;
    std::thread m_asking;
    platform::UniqueFd m_cancelRead;
    platform::UniqueFd m_cancelWrite;
};
