/*
 * Blanks secrets in a text in two ways: exact texts handed in by the caller, then patterns for
 * URLs, headers, tokens and key fields. The exact texts come from a process-wide list behind a
 * mutex, which keepOutOfLog fills and textsKeptOutOfLog copies out. redactLogText itself touches
 * no shared list, so the caller joins the two.
 */
#include "platform/log_redaction.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace lumora {

namespace {

// A key shorter than this is no key; blanking it would blank ordinary words.
constexpr qsizetype kShortestSecret = 4;

QMutex& secretsMutex()
{
    // Built on first use, so a message logged during static initialisation finds it ready.
    static QMutex mutex;
    return mutex;
}

QStringList& registeredSecrets()
{
    static QStringList secrets;
    return secrets;
}

const QRegularExpression& urlQuery()
{
    // Everything from "?" up to white space, a quote or an angle bracket.
    static const QRegularExpression re(QStringLiteral(R"((\b[a-zA-Z][a-zA-Z0-9+.-]*://[^\s?"'<>]*)\?[^\s"'<>]*)"));
    return re;
}

const QRegularExpression& headerValue()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\b(authorization|x-api-key|proxy-authorization)(["']?\s*[:=]\s*["']?)[^\r\n"',;}]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& bearerToken()
{
    static const QRegularExpression re(QStringLiteral(R"(\b(bearer)\s+[^\s"',;}]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& jsonKeyField()
{
    static const QRegularExpression re(
        QStringLiteral(R"((["']?(?:api_?key|apikey|token|signature)["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;}&]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

QString redactLogText(QString text, const QStringList& secrets)
{
    const QString redacted = QString::fromLatin1(kRedacted);
    // Exact secrets first: they may stand anywhere, also where no pattern would look.
    for (const QString& secret : secrets) {
        if (secret.size() >= kShortestSecret) {
            text.replace(secret, redacted);
        }
    }
    text.replace(urlQuery(), QStringLiteral("\\1?") + redacted);
    // Runs to the end of the value, so "Authorization: Bearer abc" becomes "Authorization:
    // [redacted]" and the bearer pattern finds nothing left there.
    text.replace(headerValue(), QStringLiteral("\\1\\2") + redacted);
    text.replace(bearerToken(), QStringLiteral("\\1 ") + redacted);
    // The match includes the value's own quotes, so new ones are put back: token=abc becomes
    // token="[redacted]".
    text.replace(jsonKeyField(), QStringLiteral("\\1\"") + redacted + QStringLiteral("\""));
    return text;
}

} // namespace lumora

namespace lumora {

void keepOutOfLog(const QString& secret)
{
    if (secret.size() < kShortestSecret) {
        return;
    }
    QMutexLocker lock(&secretsMutex());
    if (!registeredSecrets().contains(secret)) {
        registeredSecrets().append(secret);
    }
}

QStringList textsKeptOutOfLog()
{
    QMutexLocker lock(&secretsMutex());
    // Returns a copy, so the caller can walk it after the lock is gone.
    return registeredSecrets();
}

} // namespace lumora
