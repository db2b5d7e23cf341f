/*
 * Runs the openssl command line tool several times in the constructor to make a set of PEM files,
 * and reads them back through Qt. The steps depend on order: the CA pair must exist before it can
 * sign the server's request, while the self-signed pair stands apart. A step that fails throws, so
 * an object that finished construction has its files. They live in dir_ and are removed with it.
 */
#include "test_certificates.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace lumora::test {

namespace {

// Shared by the commands that make a new key pair. With -nodes the key is written unencrypted, so
// openssl does not stop to ask for a pass phrase.
const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestCertificates::TestCertificates()
{
    if (!dir_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for test certificates");
    }
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), caCertPath(),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Lumora Test CA"), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // Without -x509 this yields a signing request, not a certificate.
    openssl(QStringList{QStringLiteral("req")} + ecKey +
            QStringList{QStringLiteral("-keyout"), serverKeyPath(), QStringLiteral("-out"), path("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the certificate extension file");
    }
    // Extensions are supplied at signing, as the request carries none. Clients match the host
    // against subjectAltName, and an address needs an IP entry, not a DNS one.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:storage.lumora.test\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    // Flushes the buffered text to disk before openssl reads the file.
    extensions.close();
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
             QStringLiteral("-CA"), caCertPath(), QStringLiteral("-CAkey"), path("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), serverCertPath(), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext")});
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), selfSignedKeyPath(), QStringLiteral("-out"), selfSignedCertPath(),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                        QStringLiteral("subjectAltName=IP:127.0.0.1")});
}

QString TestCertificates::path(const char* name) const
{
    return dir_.filePath(QString::fromLatin1(name));
}

void TestCertificates::openssl(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() also returns false when the program could not be started, so a missing
    // openssl ends here as well as a run over 30 seconds. Merged channels put openssl's error
    // output into the message.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAll().toStdString());
    }
}

QSslCertificate TestCertificates::caCertificate() const
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caCertPath());
    if (certificates.isEmpty()) {
        throw std::runtime_error("cannot read the test CA certificate");
    }
    return certificates.first();
}

QSslConfiguration TestCertificates::trustingConfiguration() const
{
    // This is a copy, so adding the CA leaves the process-wide default unchanged.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(caCertificate());
    return configuration;
}

} // namespace lumora::test
