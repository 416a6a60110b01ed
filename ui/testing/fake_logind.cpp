// A stand-in for logind on a private bus: it takes the name org.freedesktop.login1 on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), answers Manager.Inhibit with the write end of a pipe
// and writes one line to standard output for each event:
//   ready
//   Inhibit what=... who=... why=... mode=...
//   released              (every copy of that descriptor was closed)

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class FakeManager : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.login1.Manager") ||
            message.member() != QStringLiteral("Inhibit")) {
            return false;
        }
        const QVariantList args = message.arguments();
        Say(QStringLiteral("Inhibit what=%1 who=%2 why=%3 mode=%4")
                .arg(args.value(0).toString(), args.value(1).toString(), args.value(2).toString(),
                     args.value(3).toString()));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);  // the reply carried a copy; the caller's is now the only one
        auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, [notifier, readEnd = ends[0]] {
            char byte;
            if (::read(readEnd, &byte, 1) == 0) {
                notifier->setEnabled(false);
                Say(QStringLiteral("released"));
            }
        });
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    FakeManager manager;
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &manager) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_logind: cannot serve on the system bus\n");
        return 1;
    }
    Say(QStringLiteral("ready"));
    return application.exec();
}
