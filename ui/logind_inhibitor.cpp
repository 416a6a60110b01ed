/*
 * Takes logind's lock over D-Bus and gives it back. Acquire makes one blocking Inhibit call and
 * keeps the file descriptor from the reply in m_lock; Release puts an invalid one in its place.
 */
#include "ui/logind_inhibitor.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariant>

namespace {

constexpr int kAnswerTimeoutMs = 2000;

}  // namespace

bool LogindInhibitor::Acquire(const QDBusConnection& bus) {
    // A lock already held goes first, so a failed call leaves Held() false.
    Release();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(kInhibitWhat) << QString::fromLatin1(kInhibitWho)
         << QString::fromLatin1(kInhibitWhy) << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return false;
    }
    m_lock = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    return m_lock.isValid();
}

void LogindInhibitor::Release() {
    m_lock = QDBusUnixFileDescriptor();
}
