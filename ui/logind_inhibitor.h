#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

// A "shutdown:sleep" block lock of logind: while it is held, the system neither shuts down
// nor sleeps (unless forced). Without a bus, or without a logind on it, nothing happens.
class LogindInhibitor {
  public:
    // Asks the logind on this bus for the lock; true when it was granted. Waits for the
    // answer (two seconds at most) without running the event loop.
    bool Acquire(const QDBusConnection& bus);
    // Gives the lock back: logind sees its file descriptor closed.
    void Release();
    bool Held() const { return m_lock.isValid(); }

  private:
    QDBusUnixFileDescriptor m_lock;
};

// What logind is told.
inline constexpr const char* kInhibitWhat = "shutdown:sleep";
inline constexpr const char* kInhibitWho = "Velquin";
inline constexpr const char* kInhibitWhy = "Updating the firmware of the card reader";
