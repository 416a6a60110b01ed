#pragma once

#include "platform/session_end_block.h"

// Keeps an update from being cut off half-way: from the confirmed START until the update has
// ended, the session's end is blocked. The requests that would end the process are held by
// the worker while the update really runs (platform/termination_hold.h); the guard only tells,
// at the end, whether one came meanwhile.
class CUpdateGuard {
  public:
    explicit CUpdateGuard(ISessionEndBlock& block) : m_block(block) {}
    ~CUpdateGuard() { End(); }
    CUpdateGuard(const CUpdateGuard&) = delete;
    CUpdateGuard& operator=(const CUpdateGuard&) = delete;

    // Returns at once, whatever the block has to wait for.
    void Begin();
    // Gives the block back at once. True when the process was asked to end meanwhile: the
    // caller then skips what is left (the result box) and lets the process end, which carries
    // the request out after the usual exit processing.
    bool End();
    bool Active() const { return m_bActive; }

  private:
    ISessionEndBlock& m_block;
    bool m_bActive = false;
};
