// The proxy the system names (http_proxy and https_proxy here) carries the service's
// and the storage host's requests once start-up has switched to the system
// configuration. The proxy is a loopback test proxy that refuses everything. The targets are names under .invalid, which never
// resolve: through the proxy nothing looks them up, and a request that bypassed it
// would fail at the name lookup. (Qt never proxies loopback targets, so they cannot
// stand in.)

#include "shell/service_registration.h"
#include "core/uploader/lumora_api_client.h"
#include "loopback_proxy.h"
#include "run_task.h"
#include "scoped_env.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QNetworkProxyFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
using lumora::test::ScopedEnv;

class SystemProxyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { usedSystemConfiguration_ = QNetworkProxyFactory::usesSystemConfiguration(); }
    // Qt builds differ in their default; start from the one that ignores the system.
    void init() { QNetworkProxyFactory::setUseSystemConfiguration(false); }
    void cleanupTestCase() { QNetworkProxyFactory::setUseSystemConfiguration(usedSystemConfiguration_); }

    void requestsFollowTheSystemProxy_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addRow("service") << "service";
        QTest::addRow("storage") << "storage";
    }

    void requestsFollowTheSystemProxy()
    {
        QFETCH(QString, request);

        test::LoopbackProxy proxy(true);
        const QString target = request == QLatin1String("service") ? QStringLiteral("lumora-service.invalid")
                                                                   : QStringLiteral("lumora-storage.invalid");
        ScopedEnv httpProxy("http_proxy", proxy.url());
        ScopedEnv httpsProxy("https_proxy", proxy.url());
        ScopedEnv noProxy("no_proxy", QByteArray("localhost,127.0.0.1"));
        useSystemProxy();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
        test::writeFile(photo, 4096);

        LumoraApiClient client(QUrl(QStringLiteral("http://%1").arg(target)));
        bool failed = false;
        try {
            if (request == QLatin1String("service")) {
                test::runTask(client.fetchEventsAndAlbums(QStringLiteral("key")));
            } else {
                test::runTask(client.uploadFileToPresignedUrl(
                    photo, QUrl(QStringLiteral("https://%1/bucket/photo.jpg?sig=abc").arg(target))));
            }
        } catch (...) {
            failed = true; // the proxy answers 403 to everything
        }
        QVERIFY(failed);

        const QByteArray expected = request == QLatin1String("service")
            ? "GET http://" + target.toLatin1() + "/geteventsandalbums HTTP/1.1"
            : "CONNECT " + target.toLatin1() + ":443 HTTP/1.1";
        QCOMPARE(proxy.requestLines(), QList<QByteArray>{expected});
    }

private:
    bool usedSystemConfiguration_ = true;
};

QTEST_MAIN(SystemProxyTest)
#include "system_proxy_test.moc"
