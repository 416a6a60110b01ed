/*
 * Runs the inhibitor's blocking request on a worker thread, with a pipe as the means to end it
 * early.
 */
#include "platform/logind_session_block.h"

#include <fcntl.h>
#include <unistd.h>

void CLogindSessionBlock::Acquire() {
    // A finished thread stays joinable until it is joined, so a repeated call starts no second
    // request.
    if (m_asking.joinable()) {
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;  // the update runs without the lock, as it does where no logind answers
    }
    m_cancelRead.Reset(ends[0]);
    m_cancelWrite.Reset(ends[1]);
    m_asking = std::thread([this, address = SystemBusAddress()] {
        m_inhibitor.Acquire(address, kInhibitLimit, m_cancelRead.Get());
    });
}

void CLogindSessionBlock::StopAsking() {
    if (m_asking.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_cancelWrite.Get(), &stop, 1);
        // The join comes before the pipe is closed and m_inhibitor is released, since the thread
        // uses both.
        m_asking.join();
    }
    m_cancelRead.Reset();
    m_cancelWrite.Reset();
}

void CLogindSessionBlock::Release() {
    StopAsking();
    m_inhibitor.Release();
}

bool CLogindSessionBlock::Inhibiting() {
    if (m_asking.joinable()) {
        m_asking.join();
    }
    return m_inhibitor.Held();
}
