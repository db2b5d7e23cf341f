/*
 * Writes the history as CSV text: a header record, then one record per entry in the order given.
 * Each value goes through field() for quoting and record() for joining, and the whole text becomes
 * UTF-8 at the end.
 */
#include "core/history/history_csv.h"

#include <QStringList>

namespace lumora {

namespace {

// Quotes inside are doubled before the outer ones are added, so the outer pair stays single: a"b,c
// becomes "a""b,c".
QString field(const QString& value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\r'))
        && !value.contains(QLatin1Char('\n'))) {
        return value;
    }
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString record(const QStringList& fields)
{
    QStringList out;
    for (const QString& value : fields) {
        out << field(value);
    }
    // The last record ends with CRLF too, so records can simply be appended.
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace

// With no entries the result is the header alone. `words` is called only for entries that hold an
// error.
QByteArray historyCsv(const std::vector<HistoryEntry>& lines, const std::function<QString(const AppError&)>& words)
{
    QString text = record({QStringLiteral("file_name"), QStringLiteral("path"), QStringLiteral("size_bytes"),
                           QStringLiteral("modified"), QStringLiteral("event"), QStringLiteral("album"),
                           QStringLiteral("confirmation_id"), QStringLiteral("time"), QStringLiteral("state"),
                           QStringLiteral("error")});
    for (const HistoryEntry& line : lines) {
        // The order has to match the ten header names above.
        text += record({line.fileName, QString::fromUtf8(line.relativePath), QString::number(line.sizeBytes),
                        QDateTime::fromMSecsSinceEpoch(line.modifiedMs).toString(Qt::ISODate), line.linkId,
                        line.albumId.value_or(QString()), line.confirmationId, line.at.toString(Qt::ISODate),
                        line.state == HistoryEntry::State::uploaded ? QStringLiteral("uploaded")
                                                                    : QStringLiteral("failed"),
                        line.lastError ? words(*line.lastError) : QString()});
    }
    return text.toUtf8();
}

} // namespace lumora
