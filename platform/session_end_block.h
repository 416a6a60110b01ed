#pragma once

// What keeps the desktop session from ending while an update runs: logind's block lock on
// Linux, the shutdown screen's reason on Windows. Taken and given back by CUpdateGuard.
class ISessionEndBlock {
  public:
    virtual void Acquire() = 0;
    virtual void Release() = 0;

  protected:
    ~ISessionEndBlock() = default;
};
