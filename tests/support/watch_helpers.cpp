/*
 * Lets a test look at a controller and at the local service from outside: two helpers read the
 * controller and its scanner child, the other two fetch the service's upload list over HTTP. Both
 * waits run the event loop, so timers and network replies go on meanwhile.
 */
#include "watch_helpers.h"

#include "core/scanner/polling_scanner.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace lumora::test {

std::optional<UploadQueueItem> itemNamed(const AppController& controller, const QString& fileName)
{
    // The first match in the order of recentItems() wins when several items share a name.
    for (const UploadQueueItem& item : controller.recentItems()) {
        if (item.fileName == fileName) {
            return item;
        }
    }
    return std::nullopt;
}

bool waitForBaseline(const AppController& controller, std::chrono::milliseconds timeout)
{
    const PollingScanner* scanner = controller.findChild<PollingScanner*>();
    // A controller without a scanner child gives false at once instead of waiting.
    return scanner != nullptr && QTest::qWaitFor([scanner] { return scanner->isBaselineDone(); }, int(timeout.count()));
}

QJsonArray serviceUploads(const QUrl& baseUrl)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(baseUrl.resolved(QUrl("/_dev/uploads")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished will not signal again, so it must not be waited for.
    if (!reply->isFinished() && !finished.wait(10000)) {
        return {};
    }
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
}

QList<std::pair<QString, QByteArray>> confirmedUploads(const QUrl& baseUrl)
{
    QList<std::pair<QString, QByteArray>> result;
    for (const QJsonValue& value : serviceUploads(baseUrl)) {
        const QJsonObject upload = value.toObject();
        if (upload.value(QStringLiteral("confirmed")).toBool()) {
            result.append({upload.value(QStringLiteral("fileName")).toString(),
                           upload.value(QStringLiteral("sha256")).toString().toLatin1()});
        }
    }
    return result;
}

} // namespace lumora::test
