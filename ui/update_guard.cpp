#include "ui/update_guard.h"

#include "platform/termination_hold.h"

void CUpdateGuard::Begin() {
    if (m_bActive) {
        return;
    }
    m_bActive = true;
    platform::HoldTermination();
    m_inhibitor.Acquire(QDBusConnection::systemBus());
}

bool CUpdateGuard::End() {
    if (m_bActive) {
        m_bActive = false;
        m_inhibitor.Release();
    }
    return platform::ReleaseTermination();
}
