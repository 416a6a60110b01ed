#pragma once

#include <QDBusConnection>

#include "ui/logind_inhibitor.h"
#include "ui/session_end_block.h"

// The session's end blocked through the logind on the system bus, where one answers there.
class CLogindSessionBlock : public ISessionEndBlock {
  public:
    void Acquire() override { m_inhibitor.Acquire(QDBusConnection::systemBus()); }
    void Release() override { m_inhibitor.Release(); }

  private:
    LogindInhibitor m_inhibitor;
};
