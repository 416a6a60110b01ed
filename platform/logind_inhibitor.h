#pragma once

#include <chrono>
#include <string>

// A "shutdown:sleep" block lock of logind: while it is held, the system neither shuts down
// nor sleeps (unless forced). Without a bus, or without a logind on it, nothing happens.
//
// The system bus is reached here with a small client of its own rather than through a bus
// library: a bus that accepts and then never answers must not hold anyone up for longer
// than a given time, connecting and signing on included, and must let itself be left at once.
// sd-bus, driven asynchronously, keeps the time limit, but it holds the descriptors that came
// with every message it drops until the connection ends (libsystemd 252: about 4,000 open
// for 500 messages of 8 each), so a hostile bus could use up the process's descriptors.
class LogindInhibitor {
  public:
    LogindInhibitor() = default;
    ~LogindInhibitor() { Release(); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Asks the logind on the bus at `address` (a D-Bus address: "unix:path=..." or
    // "unix:abstract=...", several separated by ";") for the lock; true when it was granted.
    // Gives up after `limit` in all, or as soon as `cancel` (a descriptor, -1 for none) can be
    // read from.
    bool Acquire(const std::string& address, std::chrono::milliseconds limit, int cancel = -1);
    // Gives the lock back: logind sees its file descriptor closed.
    void Release();
    bool Held() const { return m_lock >= 0; }

  private:
    int m_lock = -1;
};

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS (not in a setuid run), else the standard
// socket.
std::string SystemBusAddress();

// How long taking the lock may take in all.
inline constexpr std::chrono::milliseconds kInhibitLimit{2000};

// What logind is told.
inline constexpr const char* kInhibitWhat = "shutdown:sleep";
inline constexpr const char* kInhibitWho = "Velquin";
inline constexpr const char* kInhibitWhy = "Updating the firmware of the card reader";
