#include "ui/update_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/termination_hold.h"

void CUpdateGuard::Begin() {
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

void CUpdateGuard::StopAsking() {
    if (m_asking.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_cancelWrite.Get(), &stop, 1);
        m_asking.join();
    }
    m_cancelRead.Reset();
    m_cancelWrite.Reset();
}

bool CUpdateGuard::Inhibiting() {
    if (m_asking.joinable()) {
        m_asking.join();
    }
    return m_inhibitor.Held();
}

bool CUpdateGuard::End() {
    StopAsking();
    m_inhibitor.Release();
    return platform::TerminationPending();
}
