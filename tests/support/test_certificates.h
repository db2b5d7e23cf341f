#pragma once
// Certificates made at test time for HTTPS tests, in a temporary folder that goes with
// the object; no key is ever committed. Generated with the openssl command line tool
// (EC P-256 keys, valid for two days):
// - a test-only certificate authority,
// - a server certificate for IP 127.0.0.1 and the name storage.lumora.test (a host
//   reached through LoopbackProxy) signed by it (trusted through trustingConfiguration()),
// - an unrelated self-signed certificate for 127.0.0.1 that nobody trusts.
//
//     TestCertificates certs;
//     TestHttpServer server(certs.serverCertPath(), certs.serverKeyPath());
//     LumoraApiClient client(server.baseUrl(), certs.trustingConfiguration());

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

namespace lumora::test {

class TestCertificates {
public:
    // Throws std::runtime_error when openssl is missing or fails.
    TestCertificates();

    QString caCertPath() const { return path("ca.pem"); }
    QString serverCertPath() const { return path("server.pem"); }
    QString serverKeyPath() const { return path("server.key"); }
    QString selfSignedCertPath() const { return path("self.pem"); }
    QString selfSignedKeyPath() const { return path("self.key"); }

    QSslCertificate caCertificate() const;
    // The default configuration (peer verification on) that also trusts the test CA.
    QSslConfiguration trustingConfiguration() const;

private:
    QString path(const char* name) const;
    void openssl(const QStringList& arguments) const;

    QTemporaryDir dir_;
};

} // namespace lumora::test
