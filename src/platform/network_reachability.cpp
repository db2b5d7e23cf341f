/*
 * Translates Qt's process-wide network information into the application's own reachability values,
 * both on request and when Qt signals a change. The constructor tries to load a backend and
 * subscribes to it; reachability() asks Qt afresh on each call, so no stored answer can go stale.
 * Both paths share one conversion, so a signal and a query name the same state alike.
 */
#include "platform/network_reachability.h"

#include <QNetworkInformation>

namespace lumora {

namespace {

Reachability fromQt(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return Reachability::disconnected;
    case QNetworkInformation::Reachability::Local:
        return Reachability::local;
    case QNetworkInformation::Reachability::Site:
        return Reachability::site;
    case QNetworkInformation::Reachability::Online:
        return Reachability::online;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return Reachability::unknown;
}

} // namespace

SystemNetworkReachability::SystemNetworkReachability(QObject* parent)
    : NetworkReachability(parent)
{
    // The instance is Qt's, one per process; loading it twice is harmless.
    hasBackend_ = QNetworkInformation::instance() != nullptr ||
                  QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (QNetworkInformation* information = QNetworkInformation::instance()) {
        // Passing `this` as context ends the connection with this object; the lambda's captured
        // pointer would otherwise dangle.
        connect(information, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    Q_EMIT reachabilityChanged(fromQt(reachability));
                });
    }
}

Reachability SystemNetworkReachability::reachability() const
{
    const QNetworkInformation* information = QNetworkInformation::instance();
    return information ? fromQt(information->reachability()) : Reachability::unknown;
}

} // namespace lumora
