#include "platform/service_probe.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QTcpSocket>

namespace lumora {

namespace {

bool isLoopback(const QString& host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

// The proxy a request to `url` would take, as a socket can use it.
QNetworkProxy socketProxyFor(const QUrl& url)
{
    if (isLoopback(url.host())) {
        return QNetworkProxy::NoProxy;
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (QNetworkProxy proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy::NoProxy;
        case QNetworkProxy::HttpCachingProxy:
            // A socket cannot speak through a caching proxy; the same host tunnels.
            proxy.setType(QNetworkProxy::HttpProxy);
            return proxy;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        default:
            break;
        }
    }
    return QNetworkProxy::NoProxy;
}

} // namespace

QCoro::Task<bool> canConnect(QUrl url, std::chrono::milliseconds limit)
{
    const int port = url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    QTcpSocket socket;
    socket.setProxy(socketProxyFor(url));
    const QDeadlineTimer deadline(limit);
    socket.connectToHost(url.host(), static_cast<quint16>(port));
    // Waiting for "connected" alone would sit out the whole limit on a refused
    // connection: every change of state is looked at, a refusal ends it at once.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
           !deadline.hasExpired()) {
        const std::chrono::milliseconds remaining(deadline.remainingTime());
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

} // namespace lumora
