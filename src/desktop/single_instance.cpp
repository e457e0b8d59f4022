#include "desktop/single_instance.h"

#include "files/paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <cstdlib>

namespace sonvero {

namespace {

const QString serviceName = QStringLiteral("org.kelbrin.Sonvero");
const QString objectPath = QStringLiteral("/org/kelbrin/Sonvero");
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString closingError = QStringLiteral("org.kelbrin.Sonvero.Error.Closing");

QVariantMap platformData(const SingleInstance::Request& request) {
    QVariantMap data;
    if (!request.activationToken.empty()) {
        const QString token = QString::fromStdString(request.activationToken);
        data.insert(QStringLiteral("activation-token"), token);
        data.insert(QStringLiteral("desktop-startup-id"), token);
    }
    return data;
}

std::string tokenFrom(const QVariantMap& data) {
    for (const QString& key :
         {QStringLiteral("activation-token"), QStringLiteral("desktop-startup-id")})
        if (data.contains(key))
            return data.value(key).toString().toStdString();
    return {};
}

} // namespace

// The object later starts talk to; it lives on the UI thread, so calls arrive in the event loop.
class ApplicationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    void setHandler(SingleInstance::Handler handler) {
        handler_ = std::move(handler);
        if (handler_ && waiting_) {
            const SingleInstance::Request request = *waiting_;
            waiting_.reset();
            handler_(request);
        }
    }
    void refuseFromNowOn() { refusing_ = true; }

  public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData) {
        take({std::nullopt, tokenFrom(platformData)});
    }
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData) {
        SingleInstance::Request request{std::nullopt, tokenFrom(platformData)};
        for (const QString& uri : uris) {
            // Percent-encoded bytes: names that are not UTF-8 come through unchanged.
            request.path = pathFromFileUri(uri.toStdString());
            if (request.path)
                break;
        }
        if (!uris.isEmpty() && !request.path) {
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("only local files open"));
            return;
        }
        take(request);
    }
    Q_SCRIPTABLE void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("no actions"));
    }

  private:
    void take(const SingleInstance::Request& request) {
        // A caller that gave up waiting runs its own window by now: its request is void.
        if (message().isReplyRequired() &&
            !connection().interface()->isServiceRegistered(message().service()))
            return;
        if (refusing_ || (handler_ && !handler_(request))) {
            sendErrorReply(closingError, QStringLiteral("Sonvero is closing"));
            return;
        }
        if (!handler_)
            waiting_ = request; // the window is still being built: the latest wish wins
    }

    SingleInstance::Handler handler_;
    std::optional<SingleInstance::Request> waiting_;
    bool refusing_ = false;
};

struct SingleInstance::Impl {
    QString connectionName;
    QDBusConnection bus{QString()};
    ApplicationObject object;
    bool objectRegistered = false;
    bool owner = false;

    // Empty: the session bus.
    explicit Impl(const QString& address) {
        static std::atomic<int> count{0};
        connectionName = QStringLiteral("sonvero-single-instance-%1").arg(++count);
        bus = address.isEmpty()
                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)
                  : QDBusConnection::connectToBus(address, connectionName);
    }
    ~Impl() {
        release();
        QDBusConnection::disconnectFromBus(connectionName);
    }

    bool nameOwned() {
        const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(serviceName);
        return reply.isValid() && reply.value();
    }

    bool claim() {
        const auto reply = bus.interface()->registerService(
            serviceName, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        owner = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        return owner;
    }

    void release() {
        object.refuseFromNowOn();
        if (owner && bus.isConnected())
            bus.interface()->unregisterService(serviceName);
        owner = false;
        if (objectRegistered && bus.isConnected())
            bus.unregisterObject(objectPath);
        objectRegistered = false;
    }
};

SingleInstance::SingleInstance(const QString& busAddress)
    : impl_(std::make_unique<Impl>(busAddress)) {}

SingleInstance::SingleInstance() : SingleInstance(QString()) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start(const Request& request,
                                           std::chrono::milliseconds timeout) {
    Impl& d = *impl_;
    if (!d.bus.isConnected())
        return Role::Alone;
    // The object is in place before the name is, so a caller never finds the name bare.
    d.objectRegistered =
        d.bus.registerObject(objectPath, &d.object, QDBusConnection::ExportScriptableSlots);
    if (!d.objectRegistered)
        return Role::Alone;

    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, applicationInterface,
        request.path ? QStringLiteral("Open") : QStringLiteral("Activate"));
    if (request.path)
        call << QStringList{QString::fromStdString(fileUri(*request.path))};
    call << platformData(request);

    // Two starts at once: one gets the name, the other hands over to it. An owner that is
    // just closing refuses or vanishes; the name is then tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (d.claim())
            return Role::Primary;
        const QDBusMessage reply =
            d.bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Role::HandedOver;
        const bool refused = reply.errorName() == closingError;
        if (!refused && d.nameOwned())
            break; // the owner does not answer: run alone
        if (refused)
            QThread::msleep(100); // let the closing owner give the name up
    }
    // Leaving the bus voids the request that may still wait in a hung owner's queue.
    d.release();
    QDBusConnection::disconnectFromBus(d.connectionName);
    d.bus = QDBusConnection(QString());
    return Role::Alone;
}

void SingleInstance::setHandler(Handler handler) {
    impl_->object.setHandler(std::move(handler));
}

void SingleInstance::release() {
    impl_->release();
}

QDBusConnection SingleInstance::connection() const {
    return impl_->bus;
}

SingleInstance::Request requestFromEnvironment(const std::optional<std::string>& path) {
    SingleInstance::Request request;
    request.path = path;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) {
            request.activationToken = value;
            break;
        }
    return request;
}

} // namespace sonvero

#include "single_instance.moc"
