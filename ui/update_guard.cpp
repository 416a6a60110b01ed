/*
 * A flag pairs each Acquire of the block with one Release, however often Begin or End repeats.
 */
#include "ui/update_guard.h"

#include "platform/termination_hold.h"

void CUpdateGuard::Begin() {
    if (m_bActive) {
        return;
    }
    m_bActive = true;
    m_block.Acquire();
}

bool CUpdateGuard::End() {
    if (m_bActive) {
        m_bActive = false;
        m_block.Release();
    }
    return platform::TerminationPending();
}
