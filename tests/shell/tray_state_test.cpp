// What the tray shows for each state of the controller, in both languages.

#include "shell/tray_state.h"
#include "ui/l10n/app_localizations.h"

#include <QTest>

using namespace lumora;

namespace {

// Minimal queue item whose file name follows from its id: "b" becomes "b.jpg", the name the
// expected "Uploading b.jpg (42%)" lines carry. The rows below leave `attempts` at 0.
UploadQueueItem item(const QString& id, UploadStatus status, std::int64_t attempts = 0)
{
    UploadQueueItem value;
    value.id = id;
    value.fileName = id + QStringLiteral(".jpg");
    value.status = status;
    value.attempts = attempts;
    return value;
}

} // namespace

// Checks what TrayState::describe() returns for given inputs, without a window or an icon. Both
// tests are driven by tables: describes() leaves out the time of the last confirmation,
// saysWhetherAllIsUploaded() passes one where the row asks for it.
class TrayStateTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row must stream its values in the order of the addColumn() calls and with the same
    // types. QFETCH in describes() finds the columns by name, so a renamed column has to change in
    // both places.
    void describes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("watching");
        QTest::addColumn<bool>("setupComplete");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QList<UploadQueueItem>>("recent");
        QTest::addColumn<QString>("progress"); // "id=bytes sent of 1000,…"
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("queued");

        // With `idle` no item is on its way, so no "Uploading" line is expected; `busy` adds
        // exactly one such item, b.
        const QList<UploadQueueItem> idle{item("a", UploadStatus::done)};
        const QList<UploadQueueItem> busy{item("a", UploadStatus::done), item("b", UploadStatus::uploading)};
        using K = TrayState::Kind;
        QTest::addRow("paused") << "en" << false << true << 0 << idle << "" << int(K::paused)
                                << QStringList{"Paused"} << 0;
        QTest::addRow("watching") << "en" << true << true << 0 << idle << "" << int(K::watching)
                                  << QStringList{"Watching"} << 0;
        QTest::addRow("uploading") << "en" << true << true << 0 << busy << "b=420" << int(K::uploading)
                                   << QStringList{"Watching", "Uploading b.jpg (42%)"} << 0;
        // Only a has an entry in the progress table, and a is done. The uploading b must show 0%
        // and not borrow a's 420.
        QTest::addRow("progress of another item") << "en" << true << true << 0 << busy << "a=420"
                                                  << int(K::uploading)
                                                  << QStringList{"Watching", "Uploading b.jpg (0%)"} << 0;
        // 999 of 1000 is 99.9 %, and 99% is expected: the share is cut down, not rounded, so 100%
        // appears only once every byte is sent.
        QTest::addRow("almost done is not done") << "en" << true << true << 0 << busy << "b=999"
                                                 << int(K::uploading)
                                                 << QStringList{"Watching", "Uploading b.jpg (99%)"} << 0;
        // Recent items come latest first: the upload started first is on top.
        const QList<UploadQueueItem> several{item("d", UploadStatus::uploading), item("a", UploadStatus::done),
                                             item("c", UploadStatus::uploading), item("b", UploadStatus::uploading)};
        // The list holds d, a, c, b; the lines must read b, c, d, with the done a left out. c=7 of
        // 1000 is 0.7 % and shows as 0%, d=1000 shows as 100%. The order of the progress entries
        // plays no part, and the failed count comes last.
        QTest::addRow("several on their way") << "en" << true << true << 1 << several << "b=420,d=1000,c=7" << int(K::uploading)
                                              << QStringList{"Watching", "Uploading b.jpg (42%)", "Uploading c.jpg (0%)",
                                                             "Uploading d.jpg (100%)", "1 failed"}
                                              << 0;
        // b and d have no progress entry: they still get a line, at 0%, and c's 500 counts for c
        // alone.
        QTest::addRow("several, one without progress yet") << "en" << true << true << 0 << several << "c=500" << int(K::uploading)
                                              << QStringList{"Watching", "Uploading b.jpg (0%)", "Uploading c.jpg (50%)",
                                                             "Uploading d.jpg (0%)"}
                                              << 0;
        // Kind and lines are separate answers: the kind turns to failed while the first line goes
        // on saying that the folder is watched.
        QTest::addRow("failed wins over watching") << "en" << true << true << 3 << idle << "" << int(K::failed)
                                                   << QStringList{"Watching", "3 failed"} << 0;
        QTest::addRow("failed while paused") << "en" << false << true << 1 << idle << "" << int(K::failed)
                                             << QStringList{"Paused", "1 failed"} << 0;
        // All bytes of b are sent, but its status is still uploading, so its line stays and the
        // kind is uploading. The failures are not lost: they keep a line of their own.
        QTest::addRow("uploading wins over failed") << "en" << true << true << 2 << busy << "b=1000"
                                                    << int(K::uploading)
                                                    << QStringList{"Watching", "Uploading b.jpg (100%)", "2 failed"} << 0;
        // The percent sign is part of the translated text: German sets it apart from the number,
        // English does not.
        QTest::addRow("German") << "de" << true << true << 2 << busy << "b=420" << int(K::uploading)
                                << QStringList{"Überwacht", "Lädt b.jpg hoch (42 %)", "2 fehlgeschlagen"} << 0;
        QTest::addRow("German paused") << "de" << false << true << 0 << idle << "" << int(K::paused)
                                       << QStringList{"Pausiert"} << 0;
        // Paused after a Start, new files are still queued and wait for the next one.
        QTest::addRow("paused with files waiting") << "en" << false << true << 0 << idle << "" << int(K::paused)
                                                   << QStringList{"Paused: 3 waiting"} << 3;
        // A count of one needs the singular verb, "wartet".
        QTest::addRow("German paused with one waiting") << "de" << false << true << 0 << idle << ""
                                                        << int(K::paused) << QStringList{"Pausiert: 1 wartet"} << 1;
        // A save that emptied the target while the scanner ran: the window shows the
        // setup card, and the tray must not go on saying "Watching".
        QTest::addRow("watching without a complete setup")
            << "en" << true << false << 0 << idle << "" << int(K::paused)
            << QStringList{"Setup not completed"} << 0;
        // A failure outranks the incomplete setup in the kind, while the first line still names
        // the setup and not the watching.
        QTest::addRow("German, setup incomplete, failed")
            << "de" << true << false << 1 << idle << "" << int(K::failed)
            << QStringList{"Einrichtung nicht abgeschlossen", "1 fehlgeschlagen"} << 0;
    }

    // Turns one row into the arguments of describe(), then checks kind, lines and tooltip
    // separately, so that a failure shows which of them is off.
    void describes()
    {
        QFETCH(QString, language);
        QFETCH(bool, watching);
        QFETCH(bool, setupComplete);
        QFETCH(int, failed);
        QFETCH(QList<UploadQueueItem>, recent);
        QFETCH(QString, progress);
        QFETCH(int, kind);
        QFETCH(QStringList, lines);
        QFETCH(int, queued);

        UploadCounters counters;
        counters.failed = failed;
        counters.queued = queued;
        TrayProgressById sent;
        // "b=420,d=1000" becomes two entries, b with 420 of 1000 and d with 1000 of 1000.
        // SkipEmptyParts makes an empty column an empty table instead of one entry with an empty
        // id.
        for (const QString& entry : progress.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            sent.insert(entry.section(QLatin1Char('='), 0, 0), TrayProgress{entry.section(QLatin1Char('='), 1).toLongLong(), 1000});
        }
        // describe() takes no language, so the row's language has to be installed before the call.
        lookupAppLocalizations(language).install();
        // No last confirmation is passed here, which is why the "watching" row expects no "All
        // uploaded" line even though nothing is queued or failed.
        const TrayState state = TrayState::describe(watching, setupComplete, counters, recent, sent);
        QCOMPARE(int(state.kind), kind);
        QCOMPARE(state.lines, lines);
        // The tooltip is the application's name followed by the lines, one per row: "Lumora Folder
        // Uploader", "Watching", "3 failed".
        QCOMPARE(state.toolTip(), (QStringList{"Lumora Folder Uploader"} + lines).join('\n'));
    }

    // "Is it safe to close?": all uploaded with the last confirmation's time, or how
    // many are still queued; said only while watching.
    void saysWhetherAllIsUploaded_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("watching");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("confirmedBefore");
        QTest::addColumn<QStringList>("lines");
        // The confirmation is at 09:05:30; the text shows hours and minutes only.
        QTest::addRow("all uploaded") << "en" << true << 0 << 0 << true
                                      << QStringList{"Watching", "All uploaded (last at 09:05)"};
        QTest::addRow("German") << "de" << true << 0 << 0 << true
                                << QStringList{"Überwacht", "Alles hochgeladen (zuletzt um 09:05)"};
        // There is a confirmation time in this row too: files in the queue must replace the "All
        // uploaded" line, not stand beside it.
        QTest::addRow("files still queued") << "en" << true << 2 << 0 << true
                                            << QStringList{"Watching", "2 files wait to be uploaded"};
        QTest::addRow("one queued, German") << "de" << true << 1 << 0 << true
                                            << QStringList{"Überwacht", "1 Datei wartet auf den Upload"};
        // The queue is empty, yet one failure is enough to withhold the "All uploaded" line.
        QTest::addRow("a failed file is not all uploaded") << "en" << true << 0 << 1 << true
                                                           << QStringList{"Watching", "1 failed"};
        // Without a confirmation time nothing is claimed, although the counters say that four
        // files are done.
        QTest::addRow("nothing confirmed yet") << "en" << true << 0 << 0 << false << QStringList{"Watching"};
        QTest::addRow("paused says it its own way") << "en" << false << 0 << 0 << true << QStringList{"Paused"};
    }
    // Varies only the counters, the watching flag and the confirmation; setup is always complete
    // and no item is on its way, so the lines hold nothing but the state, the upload summary and
    // failures.
    void saysWhetherAllIsUploaded()
    {
        QFETCH(QString, language);
        QFETCH(bool, watching);
        QFETCH(int, queued);
        QFETCH(int, failed);
        QFETCH(bool, confirmedBefore);
        QFETCH(QStringList, lines);
        UploadCounters counters;
        counters.queued = queued;
        counters.failed = failed;
        // The same in each row, so the done count can't be what makes the lines differ.
        counters.done = 4;
        // Built as local time, so the expected 09:05 holds in whatever time zone the test runs.
        const std::optional<QDateTime> last =
            confirmedBefore ? std::optional(QDateTime(QDate(2026, 6, 1), QTime(9, 5, 30))) : std::nullopt;
        lookupAppLocalizations(language).install();
        const TrayState state = TrayState::describe(watching, true, counters, {}, {}, last);
        QCOMPARE(state.lines, lines);
    }
};

QTEST_MAIN(TrayStateTest)
#include "tray_state_test.moc"
