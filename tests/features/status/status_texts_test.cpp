// The status screen's rules that depend only on values: permission recognition,
// translated controller errors, status lines and times.

#include "app/app_controller.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QTest>

using namespace lumora;

namespace {

UploadQueueItem item(UploadStatus status, std::int64_t attempts, std::optional<QDateTime> nextRetryAt,
                     std::optional<QString> lastError)
{
    UploadQueueItem result;
    result.id = "/w/a.jpg|2048|1";
    result.path = "/w/a.jpg";
    result.fileName = "a.jpg";
    result.status = status;
    result.attempts = attempts;
    result.createdAt = QDateTime(QDate(2026, 6, 1), QTime(9, 0));
    result.updatedAt = QDateTime(QDate(2026, 6, 1), QTime(9, 7));
    result.nextRetryAt = std::move(nextRetryAt);
    result.lastError = std::move(lastError);
    return result;
}

} // namespace

class StatusTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recognisesPermissionErrors_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("permission");
        QTest::addRow("absent") << std::optional<QString>() << false;
        QTest::addRow("empty") << std::optional<QString>("") << false;
        QTest::addRow("no-access code") << std::optional<QString>(kErrWatchFolderNoAccess) << true;
        QTest::addRow("missing folder code") << std::optional<QString>(kErrWatchFolderMissing) << false;
        QTest::addRow("missing setup code") << std::optional<QString>(kErrMissingSetup) << false;
        QTest::addRow("no file types code") << std::optional<QString>(kErrNoFileTypesSelected) << false;
        QTest::addRow("scanner: operation not permitted, mixed case")
            << std::optional<QString>("Scanner error: Listing /w failed: OPERATION Not Permitted") << true;
        QTest::addRow("path access exception")
            << std::optional<QString>("PathAccessException: Cannot open file, path = '/w/a.jpg'") << true;
        QTest::addRow("free text naming the missing access")
            << std::optional<QString>("No access to watch folder (/w)") << true;
        QTest::addRow("other scanner error") << std::optional<QString>("Scanner error: disk on fire") << false;
        QTest::addRow("upload error") << std::optional<QString>("Connection refused") << false;
    }
    void recognisesPermissionErrors()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, permission);
        QCOMPARE(StatusScreen::_isPermissionError(error), permission);
    }

    void translatesControllerErrors_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("shown");
        const auto code = [](const QString& c) { return std::optional<QString>(c); };
        QTest::addRow("absent") << "en" << std::optional<QString>() << "";
        QTest::addRow("empty") << "de" << code("") << "";
        QTest::addRow("en missing setup") << "en" << code(kErrMissingSetup)
                                          << "Missing watch folder, API key, or target event.";
        QTest::addRow("de missing setup") << "de" << code(kErrMissingSetup)
                                          << "Überwachter Ordner, API-Schlüssel oder Ziel-Event fehlt.";
        QTest::addRow("en folder missing") << "en" << code(kErrWatchFolderMissing) << "Watch folder does not exist.";
        QTest::addRow("de folder missing") << "de" << code(kErrWatchFolderMissing)
                                           << "Überwachter Ordner existiert nicht.";
        QTest::addRow("en no access") << "en" << code(kErrWatchFolderNoAccess)
                                      << "No access to watch folder. Please reselect the folder.";
        QTest::addRow("de no access")
            << "de" << code(kErrWatchFolderNoAccess)
            << "Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen.";
        QTest::addRow("en no file types") << "en" << code(kErrNoFileTypesSelected) << "No file types selected.";
        QTest::addRow("de no file types") << "de" << code(kErrNoFileTypesSelected) << "Keine Dateitypen ausgewählt.";
        QTest::addRow("en scanner error") << "en" << code("Scanner error: Operation not permitted")
                                          << "Scanner error: Operation not permitted";
        QTest::addRow("de scanner error") << "de" << code("Scanner error: Operation not permitted")
                                          << "Fehler beim Durchsuchen des Ordners: Operation not permitted";
        QTest::addRow("free text unchanged") << "de" << code("Connection refused") << "Connection refused";
    }

    // The banner holds the coded and the scanner errors; an upload failure shows on
    // its card only.
    void bannerErrors_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("inBanner");
        const auto text = [](const QString& c) { return std::optional<QString>(c); };
        QTest::addRow("absent") << std::optional<QString>() << false;
        QTest::addRow("empty") << text("") << false;
        QTest::addRow("missing setup") << text(kErrMissingSetup) << true;
        QTest::addRow("folder missing") << text(kErrWatchFolderMissing) << true;
        QTest::addRow("no access") << text(kErrWatchFolderNoAccess) << true;
        QTest::addRow("no file types") << text(kErrNoFileTypesSelected) << true;
        QTest::addRow("scanner error") << text("Scanner error: FileSystemException: Directory listing failed") << true;
        QTest::addRow("upload failure") << text("HTTP 500 from /getuploadurl") << false;
        QTest::addRow("upload failure naming the scanner") << text("Upload failed. Scanner error: x") << false;
    }
    void bannerErrors()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, inBanner);
        QCOMPARE(StatusScreen::isBannerError(error), inBanner);
    }
    void translatesControllerErrors()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, shown);
        QCOMPARE(StatusScreen::_localizedControllerError(error, lookupAppLocalizations(language)), shown);
    }

    void statusLines_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<UploadQueueItem>("item");
        QTest::addColumn<QString>("line");
        const QDateTime at0907(QDate(2026, 6, 1), QTime(9, 7, 59));
        const std::optional<QDateTime> noRetry;
        const std::optional<QString> noError;
        QTest::addRow("queued en") << "en" << item(UploadStatus::queued, 0, noRetry, noError) << "Queued";
        QTest::addRow("queued de") << "de" << item(UploadStatus::queued, 0, noRetry, noError) << "Eingereiht";
        QTest::addRow("uploading de") << "de" << item(UploadStatus::uploading, 1, noRetry, noError) << "Lädt hoch";
        QTest::addRow("done en") << "en" << item(UploadStatus::done, 1, noRetry, noError) << "Done";
        QTest::addRow("done de") << "de" << item(UploadStatus::done, 1, noRetry, noError) << "Erledigt";
        QTest::addRow("failed, retry before ten o'clock, en")
            << "en" << item(UploadStatus::failed, 1, at0907, QString("boom")) << "Failed (auto retry at 09:07): boom";
        QTest::addRow("failed, retry, no message, de")
            << "de" << item(UploadStatus::failed, 1, at0907, noError) << "Fehlgeschlagen (Auto-Retry um 09:07)";
        QTest::addRow("failed, retry, empty message counts as none")
            << "en" << item(UploadStatus::failed, 2, at0907, QString("")) << "Failed (auto retry at 09:07)";
        QTest::addRow("max retries en")
            << "en" << item(UploadStatus::failed, 10, noRetry, QString("HTTP 500")) << "Failed (max retries reached): HTTP 500";
        QTest::addRow("max retries de")
            << "de" << item(UploadStatus::failed, 12, noRetry, noError)
            << "Fehlgeschlagen (Maximale Retry-Versuche erreicht)";
        QTest::addRow("failed, no retry, fewer attempts")
            << "en" << item(UploadStatus::failed, 3, noRetry, QString("gone")) << "Failed (gone)";
        QTest::addRow("requeued item keeps its message")
            << "en" << item(UploadStatus::queued, 2, noRetry, QString("timeout")) << "Queued (timeout)";
    }
    void statusLines()
    {
        QFETCH(QString, language);
        QFETCH(UploadQueueItem, item);
        QFETCH(QString, line);
        QCOMPARE(StatusScreen::_statusLabel(item, lookupAppLocalizations(language)), line);
    }

    void timesHaveLeadingZeros()
    {
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(9, 7))), QString("09:07"));
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0))), QString("00:00"));
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(23, 59, 59))), QString("23:59"));
    }
};

QTEST_MAIN(StatusTextsTest)
#include "status_texts_test.moc"
