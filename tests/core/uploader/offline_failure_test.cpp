// Which failed tries wait for the connection (uncounted) and which use up an attempt:
// every libcurl result and Qt network error the transfers can end with, each status,
// and the failures that never touch the network, as the transports report them and
// under each network state the desktop can report.

#include "core/uploader/http_exchange.h"
#include "core/uploader/offline_failure.h"
#include "core/uploader/service_error.h"
#include "core/uploader/storage_upload.h"

#include <QNetworkReply>
#include <QTest>

#include <curl/curl.h>

using namespace lumora;


namespace {

AppError fromKind(ErrorKind kind)
{
    return ServiceError::withDetail(kind, QStringLiteral("PUT http://storage/x")).value();
}

AppError curlFailure(CURLcode code, bool connected)
{
    return fromKind(storageFailureKind(code, connected));
}

AppError qtFailure(QNetworkReply::NetworkError error, bool gotStatus, bool connected)
{
    return fromKind(transportFailureKind(error, gotStatus, connected));
}

AppError statusFailure(int status)
{
    return ServiceError::badStatus(status, {}, QStringLiteral("POST http://service/getuploadurl")).value();
}

AppError plain(ErrorKind kind)
{
    return AppError{kind, {}, {}, 0, false};
}

} // namespace

class TestOfflineFailure : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classification_data();
    void classification();
};

void TestOfflineFailure::classification_data()
{
    QTest::addColumn<AppError>("failure");
    // Whether the try waits for the connection when the desktop says online or nothing
    // (no backend), and when it says there is no way to the internet.
    QTest::addColumn<bool>("offlineWhenOnline");
    QTest::addColumn<bool>("offlineWhenCutOff");

    // libcurl, the storage PUT. Nothing reached: offline whatever the desktop says.
    QTest::addRow("curl: name not resolved") << curlFailure(CURLE_COULDNT_RESOLVE_HOST, false) << true << true;
    QTest::addRow("curl: proxy name not resolved") << curlFailure(CURLE_COULDNT_RESOLVE_PROXY, false) << true << true;
    QTest::addRow("curl: refused or no route") << curlFailure(CURLE_COULDNT_CONNECT, false) << true << true;
    QTest::addRow("curl: connect timed out") << curlFailure(CURLE_OPERATION_TIMEDOUT, false) << true << true;
    // Reached, then failed: counted, unless the desktop says the internet is gone.
    QTest::addRow("curl: stalled after connecting") << curlFailure(CURLE_OPERATION_TIMEDOUT, true) << false << true;
    QTest::addRow("curl: reset while sending") << curlFailure(CURLE_SEND_ERROR, true) << false << true;
    QTest::addRow("curl: reset while receiving") << curlFailure(CURLE_RECV_ERROR, true) << false << true;
    QTest::addRow("curl: closed without reply") << curlFailure(CURLE_GOT_NOTHING, true) << false << true;
    QTest::addRow("curl: TLS handshake") << curlFailure(CURLE_SSL_CONNECT_ERROR, true) << false << true;
    QTest::addRow("curl: untrusted certificate") << curlFailure(CURLE_PEER_FAILED_VERIFICATION, true) << false << true;
    QTest::addRow("curl: partial reply") << curlFailure(CURLE_PARTIAL_FILE, true) << false << true;
    QTest::addRow("curl: bad reply") << curlFailure(CURLE_WEIRD_SERVER_REPLY, true) << false << true;
    QTest::addRow("curl: aborted") << curlFailure(CURLE_ABORTED_BY_CALLBACK, true) << false << true;

    // Qt, the service's own requests.
    QTest::addRow("qt: refused") << qtFailure(QNetworkReply::ConnectionRefusedError, false, false) << true << true;
    QTest::addRow("qt: host not found") << qtFailure(QNetworkReply::HostNotFoundError, false, false) << true << true;
    QTest::addRow("qt: network down") << qtFailure(QNetworkReply::TemporaryNetworkFailureError, false, false) << true
                                      << true;
    QTest::addRow("qt: network session failed")
        << qtFailure(QNetworkReply::NetworkSessionFailedError, false, false) << true << true;
    QTest::addRow("qt: no route (unknown network error)")
        << qtFailure(QNetworkReply::UnknownNetworkError, false, false) << true << true;
    QTest::addRow("qt: unknown network error after a status")
        << qtFailure(QNetworkReply::UnknownNetworkError, true, true) << false << true;
    QTest::addRow("qt: proxy refused") << qtFailure(QNetworkReply::ProxyConnectionRefusedError, false, false) << true
                                       << true;
    QTest::addRow("qt: proxy not found") << qtFailure(QNetworkReply::ProxyNotFoundError, false, false) << true << true;
    QTest::addRow("qt: connect timed out") << qtFailure(QNetworkReply::TimeoutError, false, false) << true << true;
    QTest::addRow("qt: proxy timed out") << qtFailure(QNetworkReply::ProxyTimeoutError, false, false) << true << true;
    QTest::addRow("qt: timed out after sending") << qtFailure(QNetworkReply::TimeoutError, false, true) << false
                                                 << true;
    QTest::addRow("qt: closed by the server") << qtFailure(QNetworkReply::RemoteHostClosedError, false, true) << false
                                              << true;
    QTest::addRow("qt: proxy closed") << qtFailure(QNetworkReply::ProxyConnectionClosedError, false, true) << false
                                      << true;
    QTest::addRow("qt: TLS handshake") << qtFailure(QNetworkReply::SslHandshakeFailedError, false, true) << false
                                       << true;
    QTest::addRow("qt: cancelled") << qtFailure(QNetworkReply::OperationCanceledError, false, true) << false << true;
    QTest::addRow("qt: protocol failure") << qtFailure(QNetworkReply::ProtocolFailure, true, true) << false << true;
    QTest::addRow("qt: proxy authentication") << qtFailure(QNetworkReply::ProxyAuthenticationRequiredError, true, true)
                                              << false << true;
    QTest::addRow("qt: server error without status")
        << qtFailure(QNetworkReply::InternalServerError, false, true) << false << true;

    // The watchdog of a request that moved no byte.
    QTest::addRow("no byte before connecting")
        << inactivityTimeout(std::chrono::seconds(60), QStringLiteral("POST x"), false).value() << true << true;
    QTest::addRow("no byte after connecting")
        << inactivityTimeout(std::chrono::seconds(60), QStringLiteral("POST x"), true).value() << false << true;

    // Statuses: the service (or something in its place) answered.
    for (const int status : {400, 401, 403, 404, 408, 409, 413, 429, 500, 502, 503, 504, 301, 302}) {
        QTest::addRow("status %d", status) << statusFailure(status) << false << true;
    }
    QTest::addRow("reply not understood") << ReplyFormatError(QStringLiteral("no uploadUrl")).value() << false << true;
    QTest::addRow("not confirmed") << plain(ErrorKind::notConfirmed) << false << true;

    // Never the network's doing.
    QTest::addRow("file access denied") << plain(ErrorKind::accessDenied) << false << false;
    QTest::addRow("file system") << plain(ErrorKind::fileSystem) << false << false;
    QTest::addRow("file shrank") << plain(ErrorKind::fileShrank) << false << false;
    QTest::addRow("file changed") << plain(ErrorKind::fileChanged) << false << false;
    QTest::addRow("no API key") << plain(ErrorKind::apiKeyMissing) << false << false;
    QTest::addRow("no event") << plain(ErrorKind::eventMissing) << false << false;
}

void TestOfflineFailure::classification()
{
    QFETCH(AppError, failure);
    QFETCH(bool, offlineWhenOnline);
    QFETCH(bool, offlineWhenCutOff);

    QCOMPARE(isOfflineFailure(failure, Reachability::online), offlineWhenOnline);
    QCOMPARE(isOfflineFailure(failure, Reachability::unknown), offlineWhenOnline);
    for (const Reachability cutOff : {Reachability::disconnected, Reachability::local, Reachability::site}) {
        QCOMPARE(isOfflineFailure(failure, cutOff), offlineWhenCutOff);
    }
}

QTEST_GUILESS_MAIN(TestOfflineFailure)
#include "offline_failure_test.moc"
