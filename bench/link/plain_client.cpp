/*
 * Uploads a list of files strictly in sequence through one libcurl handle and measures wall time,
 * processor time, bytes and new connections. For each file, a JSON POST yields an upload address
 * and a confirmation id, a PUT streams the file to that address, and a second POST hands the id
 * back. The requests share the handle, so a connection left open by one can serve the next. The
 * first failure throws out of the loop, and the figures gathered so far are lost with it.
 */
#include "plain_client.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace lumora::bench {

namespace {

// libcurl treats a return value other than the byte count it offered as a write error and aborts
// the transfer. A reply may come in several pieces, hence the append.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() { curl_easy_cleanup(handle); }
};

// libcurl keeps only the pointer to this list, so the object has to outlive the transfer that uses
// it.
struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
    void add(const QByteArray& line) { list = curl_slist_append(list, line.constData()); }
};

// Options every request has; the handle keeps its connection between requests.
void common(CURL* easy, const QString& caPath, QByteArray* reply)
{
    // Reset drops the previous request's options, such as the PUT's upload mode or a POST's body
    // pointer, but keeps open connections.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string switches proxies off, even one named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!caPath.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caPath.toLocal8Bit().constData());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply);
}

// Without CURLOPT_FAILONERROR libcurl reports success for a 404, so the status is checked as well.
// Redirects are not followed, so a 302 also throws. When no response arrived, the status in the
// message is 0.
void perform(CURL* easy, const char* what)
{
    const CURLcode result = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status < 200 || status > 299) {
        throw std::runtime_error(std::string("plain client: ") + what + " failed: " + curl_easy_strerror(result) +
                                 ", status " + std::to_string(status));
    }
}

QJsonObject postJson(CURL* easy, const QUrl& baseUrl, const QString& caPath, const QString& path,
                     const QString& apiKey, const QByteArray& body, long& connections)
{
    QByteArray reply;
    common(easy, caPath, &reply);
    const QByteArray url = baseUrl.resolved(QUrl(path)).toEncoded();
    Headers headers;
    headers.add("Content-Type: application/json");
    headers.add("Authorization: Bearer " + apiKey.toUtf8());
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    // The body is not copied; the caller's array must stay unchanged until perform returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
    perform(easy, "POST");
    // The count covers the last transfer only: 1 for a fresh connection, 0 for a reused one. Three
    // files over one lasting connection add up to 1 after nine requests.
    long made = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made);
    connections += made;
    return QJsonDocument::fromJson(reply).object();
}

} // namespace

PlainRun plainUpload(const QUrl& baseUrl, const QString& caPath, const QString& apiKey, const QString& event,
                     const QStringList& files)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Easy easy;
    PlainRun run;
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        const QByteArray urlBody = QJsonDocument(QJsonObject{{QStringLiteral("apiKey"), apiKey},
                                                             {QStringLiteral("linkId"), event},
                                                             {QStringLiteral("fileName"), name},
                                                             {QStringLiteral("takenAt"), 1700000000000.0}})
                                       .toJson(QJsonDocument::Compact);
        const QJsonObject target = postJson(easy.handle, baseUrl, caPath, QStringLiteral("/getuploadurl"), apiKey,
                                            urlBody, run.connections);
        const QByteArray uploadUrl = target.value(QStringLiteral("uploadUrl")).toString().toLatin1();
        const QString confirmationId = target.value(QStringLiteral("confirmationId")).toString();
        // A reply that is not a JSON object, or lacks either key, ends up here as an empty string.
        if (uploadUrl.isEmpty() || confirmationId.isEmpty()) {
            throw std::runtime_error("plain client: no upload URL");
        }

        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(QFile::encodeName(path).constData(), "rb"), &std::fclose);
        if (!file) {
            throw std::runtime_error("plain client: cannot open " + path.toStdString());
        }
        const qint64 length = QFileInfo(path).size();
        // The PUT sends the type named in the address's own query: Content-Type=image%2Fjpeg
        // becomes image/jpeg.
        QString type = QUrlQuery(QUrl::fromEncoded(uploadUrl)).queryItemValue(QStringLiteral("Content-Type"),
                                                                                 QUrl::FullyDecoded);
        if (type.isEmpty()) {
            type = QStringLiteral("application/octet-stream");
        }
        QByteArray reply;
        common(easy.handle, caPath, &reply);
        Headers headers;
        headers.add("Content-Type: " + type.toLatin1());
        // A header name with nothing after the colon removes it, so libcurl does not wait for a
        // 100 Continue before sending the body.
        headers.add("Expect:");
        curl_easy_setopt(easy.handle, CURLOPT_URL, uploadUrl.constData());
        curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(easy.handle, CURLOPT_UPLOAD, 1L);
        // With no read callback set, libcurl reads from this FILE* with fread; it stays open until
        // the iteration ends.
        curl_easy_setopt(easy.handle, CURLOPT_READDATA, file.get());
        curl_easy_setopt(easy.handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
        // The size the application's PUT reads in, so both make as many calls.
        curl_easy_setopt(easy.handle, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
        perform(easy.handle, "PUT");
        long made = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_NUM_CONNECTS, &made);
        run.connections += made;
        run.bytes += length;

        const QByteArray confirmBody = QJsonDocument(QJsonObject{{QStringLiteral("apiKey"), apiKey},
                                                                 {QStringLiteral("confirmationId"), confirmationId}})
                                           .toJson(QJsonDocument::Compact);
        const QJsonObject confirmed = postJson(easy.handle, baseUrl, caPath, QStringLiteral("/confirmupload"), apiKey,
                                               confirmBody, run.connections);
        // A missing key or the string "true" does not equal the boolean, so it counts as
        // unconfirmed.
        if (confirmed.value(QStringLiteral("success")) != QJsonValue(true)) {
            throw std::runtime_error("plain client: an upload was not confirmed");
        }
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuMs = processCpuMs() - cpuBefore;
    return run;
}

} // namespace lumora::bench
