/*
 * Turns Qt messages into redacted lines on standard error and in a size-limited set of files. Qt
 * calls the static handle(), which finds the sink through a global pointer and passes the message
 * to write(). There one mutex covers formatting, rotation and output, so lines from several
 * threads stay whole. Reading back opens the files separately and joins their tails.
 */
#include "platform/log_sink.h"

#include "platform/identifiers.h"
#include "platform/state_folder.h"
#include "platform/log_redaction.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>

namespace lumora {

namespace {

// Qt's message handler is a plain function without a user pointer, so this is how handle() reaches
// the sink.
std::atomic<LogSink*> g_installed{nullptr};

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

// The last `count` lines of one file, oldest first. Only its tail is read.
QStringList tailOf(const QString& path, int count)
{
    QFile file(path);
    if (count <= 0 || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Lines are short; 1 KiB each is plenty and keeps a 2 MiB file from being read whole
    // for the last few hundred.
    const qint64 want = qint64(count) * 1024;
    if (file.size() > want) {
        file.seek(file.size() - want);
        // For 200 lines the read starts 204800 bytes before the end, usually inside a line and
        // perhaps inside a UTF-8 character; dropping up to the next line break removes both.
        file.readLine(); // the rest of a cut line
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines;
}

} // namespace

LogSink::LogSink(Options options)
    : options_(std::move(options))
{
    openFile();
}

LogSink::~LogSink()
{
    if (installed_) {
        LogSink* self = this;
        // Restores the earlier handler only if this sink is still the installed one; a sink
        // installed later keeps its place.
        if (g_installed.compare_exchange_strong(self, nullptr)) {
            qInstallMessageHandler(previous_);
        }
    }
}

QString LogSink::defaultFolder()
{
    return applicationStateFolder() + QStringLiteral("/log");
}

QString LogSink::fileName()
{
    return ids::kApplicationName + QStringLiteral(".log");
}

void LogSink::install()
{
    installed_ = true;
    // Set before the handler is switched, so the first message already finds its sink.
    g_installed.store(this);
    previous_ = qInstallMessageHandler(&LogSink::handle);
}

QString LogSink::currentPath() const
{
    return options_.folder + QLatin1Char('/') + fileName();
}

QString LogSink::rotatedPath(int index) const
{
    return index == 0 ? currentPath() : currentPath() + QLatin1Char('.') + QString::number(index);
}

QString LogSink::fileProblem() const
{
    QMutexLocker lock(&mutex_);
    return fileProblem_;
}

QStringList LogSink::lastLines(int count) const
{
    // Held across all the files, so no rotation renames one between two reads.
    QMutexLocker lock(&mutex_);
    return readLastLines(options_.folder, count, options_.fileCount);
}

QStringList LogSink::readLastLines(const QString& folder, int count, int fileCount)
{
    const QString current = folder + QLatin1Char('/') + fileName();
    QStringList lines;
    for (int index = 0; index < fileCount && lines.size() < count; ++index) {
        const QString path = index == 0 ? current : current + QLatin1Char('.') + QString::number(index);
        // Older files go in front. With 300 lines wanted and 120 in the current file, the ".1"
        // file is asked for 180.
        lines = tailOf(path, count - int(lines.size())) + lines;
    }
    return lines;
}

void LogSink::openFile()
{
    // The log names the photos and folders the user works with: for the user alone.
    QDir().mkpath(options_.folder);
    QFile::setPermissions(options_.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    file_.setFileName(currentPath());
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fileProblem_ = file_.errorString();
        return;
    }
    // Comes after open(), which creates the file when it does not exist yet.
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void LogSink::rotate()
{
    file_.close();
    QFile::remove(rotatedPath(options_.fileCount - 1));
    // Works from the oldest down, because QFile::rename does not overwrite an existing target.
    // With five files ".4" is removed, ".3" becomes ".4", and so on until the current file becomes
    // ".1".
    for (int index = options_.fileCount - 2; index >= 0; --index) {
        QFile::rename(rotatedPath(index), rotatedPath(index + 1));
    }
    openFile();
}

void LogSink::write(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString category = context.category ? QString::fromLatin1(context.category) : QStringLiteral("default");
    // Taken before the time is read, so lines are stamped in the order they are written. The
    // secrets' mutex is taken inside this one; code holding that one must not log.
    QMutexLocker lock(&mutex_);
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                         + QLatin1Char(' ') + QLatin1String(levelName(type)) + QLatin1Char(' ') + category
                         + QStringLiteral(": ") + redactLogText(message, textsKeptOutOfLog());
    const QByteArray bytes = line.toUtf8() + '\n';
    if (options_.toStandardError) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (!file_.isOpen()) {
        return;
    }
    // The limit is checked before writing: at 2097100 bytes an 80-byte line would pass 2097152, so
    // it opens a new file. An empty file takes a line of any length, since rotating would not make
    // room.
    if (file_.size() > 0 && file_.size() + bytes.size() > options_.maxFileBytes) {
        rotate();
        if (!file_.isOpen()) {
            return;
        }
    }
    file_.write(bytes);
    // Hands the line to the system at once, so lastLines() sees it through its own file object and
    // an abort does not lose it.
    file_.flush();
}

void LogSink::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (LogSink* sink = g_installed.load()) {
        sink->write(type, context, message);
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace lumora
