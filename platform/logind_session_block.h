#pragma once

#include <thread>

#include "platform/logind_inhibitor.h"
#include "platform/posix_fd.h"
#include "platform/session_end_block.h"

// The session's end blocked through the logind on the system bus, where one answers there.
// The lock is asked for on a thread of its own, so that a slow or silent bus never holds up
// the dialog; Release stops asking, or gives the lock back, at once.
class CLogindSessionBlock : public ISessionEndBlock {
  public:
    CLogindSessionBlock() = default;
    ~CLogindSessionBlock() { Release(); }
    CLogindSessionBlock(const CLogindSessionBlock&) = delete;
    CLogindSessionBlock& operator=(const CLogindSessionBlock&) = delete;

    // Returns at once; the lock is asked for meanwhile (kInhibitLimit at most).
    void Acquire() override;
    void Release() override;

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
