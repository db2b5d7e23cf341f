#pragma once
// Where the program's log goes: every Qt message (the lumora.* categories and Qt's
// own) as one line to standard error and to a rotated file in the log folder
// ($XDG_STATE_HOME/lumora-folder-uploader/log/: the current file and up to four older
// ones of about 2 MiB each). Each line is cleaned of secrets first (log_redaction.h:
// the patterns, and every text registered with keepOutOfLog).
//
// One sink is installed at a time; it takes over Qt's message handler while it lives
// and gives it back when destroyed. Messages may come from any thread.

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <QtGlobal>

namespace lumora {

class LogSink {
public:
    struct Options {
        QString folder = defaultFolder();
        qint64 maxFileBytes = 2 * 1024 * 1024;
        // The current file and the older ones, all told.
        int fileCount = 5;
        bool toStandardError = true;
    };

    explicit LogSink(Options options);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    static QString defaultFolder();
    static QString fileName();

    // Takes over Qt's message handler.
    void install();

    // The last `count` lines written, oldest first, across the rotated files.
    QStringList lastLines(int count) const;
    // The same for the log in `folder`, without a sink (five files, as by default).
    static QStringList readLastLines(const QString& folder, int count, int fileCount = 5);
    QString currentPath() const;
    // Empty while the file can be written; else what went wrong, once.
    QString fileProblem() const;

    // Formats and writes one message as the handler does (also for tests).
    void write(QtMsgType type, const QMessageLogContext& context, const QString& message);

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void openFile();
    void rotate();
    QString rotatedPath(int index) const;

    const Options options_;
    mutable QMutex mutex_;
    QFile file_;
    QString fileProblem_;
    bool installed_ = false;
    QtMessageHandler previous_ = nullptr;
};

} // namespace lumora
