#pragma once

// What keeps the desktop session from ending while an update runs: logind's block lock on
// Linux (logind_session_block.h), the shutdown screen's reason on Windows
// (shutdown_block_win32.h). Taken and given back by CUpdateGuard.
class ISessionEndBlock {
  public:
    virtual void Acquire() = 0;
    virtual void Release() = 0;

  protected:
    ~ISessionEndBlock() = default;
};
