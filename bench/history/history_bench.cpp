// What the upload history costs with a full file of R lines (200,000: the most it keeps).
//
// 1. Size: the history file's bytes per line once written, less the line's path bytes
//    (watched folder and relative path), against 200 bytes.
// 2. The History page's first screen: from making the page to its first list drawn
//    (the newest lines and the day counts of all), median of 5, against 100 ms.
// 3. A search over all file names: from typing to the list drawn, median of 5 searches
//    of different texts (one rare, one common), against 50 ms.
// 4. Writing: the window thread's processor time to record one line, which is all an
//    upload can wait for (the write happens on the history's own thread).
//
// Usage: QT_QPA_PLATFORM=offscreen lumora_bench_history [rows=200000]

#include "bench_support.h"
#include "core/history/history_store.h"
#include "core/history/upload_history.h"
#include "features/history/history_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

HistoryEntry lineNumber(int i, const QDateTime& now)
{
    HistoryEntry entry;
    entry.itemId = QStringLiteral("/home/ana/Pictures/Events/2026-12-17/card%1/IMG_%2.JPG|3000000|1700000000000")
                       .arg(i / 1000)
                       .arg(i, 6, 10, QLatin1Char('0'));
    entry.watchedFolder = "/home/ana/Pictures/Events";
    entry.relativePath = QStringLiteral("2026-12-17/card%1/IMG_%2.JPG").arg(i / 1000).arg(i, 6, 10, QLatin1Char('0')).toUtf8();
    entry.fileName = QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
    entry.sizeBytes = 3'000'000 + i;
    entry.modifiedMs = 1'700'000'000'000 + i;
    entry.linkId = QStringLiteral("evt-wedding-2026");
    entry.albumId = QStringLiteral("ceremony");
    entry.confirmationId = QStringLiteral("c0f1e2d3-%1").arg(i);
    // Spread over 80 days, newest last.
    entry.at = now.addSecs(-qint64(80) * 24 * 3600 + qint64(i) * (80 * 24 * 3600) / 200000);
    return entry;
}

double firstScreenMs(UploadHistory& history)
{
    QElapsedTimer timer;
    timer.start();
    HistoryPage page(&history);
    QSignalSpy loaded(&page, &HistoryPage::loaded);
    if (!loaded.wait(10000)) {
        throw std::runtime_error("the history page did not load");
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double searchMs(HistoryPage& page, const QString& text)
{
    QSignalSpy loaded(&page, &HistoryPage::loaded);
    QElapsedTimer timer;
    timer.start();
    page.searchBox()->blockSignals(true);
    page.searchBox()->setText(text);
    page.searchBox()->blockSignals(false);
    page.reload();
    if (!loaded.wait(10000)) {
        throw std::runtime_error("the search did not finish");
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime now = QDateTime::currentDateTime();

    std::printf("machine load: %s\n", qPrintable(loadAverage()));
    figure(QStringLiteral("lines"), QString::number(rows));
    qint64 pathBytes = 0;
    {
        HistoryStore store(QStringLiteral("bench-fill"));
        if (store.open(path)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 1;
        }
        std::vector<HistoryEntry> batch;
        for (int i = 0; i < rows; ++i) {
            batch.push_back(lineNumber(i, now));
            pathBytes += batch.back().watchedFolder.size() + batch.back().relativePath.size();
            if (batch.size() == 10000 || i == rows - 1) {
                store.add(batch);
                batch.clear();
            }
        }
        store.close();
    }
    qint64 fileBytes = QFileInfo(path).size();
    for (const char* suffix : {"-wal", "-shm"}) {
        fileBytes += QFileInfo(path + QLatin1String(suffix)).size();
    }
    const double perLine = double(fileBytes - pathBytes) / rows;
    figure(QStringLiteral("file size"), double(fileBytes) / 1e6, 1, QStringLiteral("MB"));
    figure(QStringLiteral("bytes per line beside the path"), perLine, 1);

    UploadHistory history(path);
    std::vector<double> first;
    for (int run = 0; run < 5; ++run) {
        first.push_back(firstScreenMs(history));
    }
    figure(QStringLiteral("first screen, median of 5"), median(first), 1, QStringLiteral("ms"));

    HistoryPage page(&history);
    QSignalSpy initial(&page, &HistoryPage::loaded);
    initial.wait(10000);
    std::vector<double> searches;
    for (const QString& text : {QStringLiteral("IMG_1999"), QStringLiteral("_0"), QStringLiteral("zebra"),
                                QStringLiteral("img_12345"), QStringLiteral("JPG")}) {
        searches.push_back(searchMs(page, text));
        figure(QStringLiteral("search \"%1\"").arg(text), searches.back(), 1, QStringLiteral("ms"));
    }

    // Recording: the window thread's own time per line.
    const double before = threadCpuNs();
    for (int i = 0; i < 1000; ++i) {
        history.record(lineNumber(rows + i, now));
    }
    const double recordUs = (threadCpuNs() - before) / 1000.0 / 1000.0;
    figure(QStringLiteral("window thread per recorded line"), recordUs, 2, QStringLiteral("µs"));
    history.flush().waitForFinished();

    ratio(QStringLiteral("bytes per line beside the path (≤ 200)"), perLine, 200);
    ratio(QStringLiteral("first screen (≤ 100 ms)"), median(first), 100);
    ratio(QStringLiteral("search (≤ 50 ms)"), median(searches), 50);
    return 0;
}
