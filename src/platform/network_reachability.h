#pragma once
// What the desktop says about the network: no internet, a captive portal, or online.
// The system one reads QNetworkInformation (NetworkManager where it runs); where no
// backend loads (containers, CI) it stays `unknown` for good, and the service probe
// is all the application has.
//
// reachabilityChanged() fires once per change the desktop reports.

#include <QObject>

namespace lumora {

// Below `online` means no way to the internet (`site`: a captive portal or a network
// without a route out); `unknown`: the desktop does not say.
enum class Reachability { unknown, disconnected, local, site, online };

class NetworkReachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual Reachability reachability() const = 0;

Q_SIGNALS:
    void reachabilityChanged(lumora::Reachability reachability);
};

// Whether `reachability` is a statement that the internet cannot be reached.
constexpr bool isBelowOnline(Reachability reachability)
{
    return reachability == Reachability::disconnected || reachability == Reachability::local ||
           reachability == Reachability::site;
}

class SystemNetworkReachability final : public NetworkReachability {
    Q_OBJECT
public:
    explicit SystemNetworkReachability(QObject* parent = nullptr);
    Reachability reachability() const override;
    // Whether a backend loaded (else the answer is always `unknown`).
    bool hasBackend() const { return hasBackend_; }

private:
    bool hasBackend_ = false;
};

} // namespace lumora

Q_DECLARE_METATYPE(lumora::Reachability)
