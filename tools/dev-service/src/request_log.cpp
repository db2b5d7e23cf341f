#include "request_log.h"

#include "upload_store.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

namespace lumora::devservice {

RequestNotes& currentNotes()
{
    thread_local RequestNotes notes;
    return notes;
}

std::string keyFingerprint(const std::string& key)
{
    return "sha256:" + sha256Hex(key).substr(0, 12);
}

namespace {

std::string authKind(const httplib::Request& req)
{
    const bool bearer = req.has_header("Authorization");
    const bool apiKey = req.has_header("X-API-Key");
    if (bearer && apiKey) {
        return "authorization+x-api-key";
    }
    if (bearer) {
        const auto value = req.get_header_value("Authorization");
        return value.rfind("Bearer ", 0) == 0 ? "bearer" : "authorization-other";
    }
    return apiKey ? "x-api-key" : "none";
}

std::string targetWithoutSignature(const std::string& target)
{
    const auto query = target.find('?');
    if (query == std::string::npos) {
        return target;
    }
    std::string kept;
    for (auto start = query + 1; start <= target.size();) {
        auto end = target.find('&', start);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string pair = target.substr(start, end - start);
        if (pair.rfind("sig=", 0) != 0 && pair.rfind("expires=", 0) != 0) {
            kept += (kept.empty() ? "" : "&") + pair;
        }
        start = end + 1;
    }
    return target.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

} // namespace

RequestLog::RequestLog(const std::string& path, bool quiet)
    : m_quiet(quiet)
{
    if (!path.empty()) {
        m_file.open(path, std::ios::app);
        if (!m_file) {
            throw std::runtime_error("cannot open the request log '" + path + "'");
        }
    }
}

void RequestLog::write(const httplib::Request& req, const httplib::Response& res)
{
    const auto& notes = currentNotes();
    QJsonObject line{
        {"time", QString::fromStdString(isoTimeNow())},
        {"method", QString::fromStdString(req.method)},
        {"path", QString::fromStdString(req.path)},
        {"target", QString::fromLatin1(targetWithoutSignature(req.target))},
        {"status", res.status},
        {"auth", QString::fromStdString(authKind(req))},
    };
    if (!notes.endpoint.empty()) {
        line.insert("endpoint", QString::fromStdString(notes.endpoint));
    }
    if (!notes.keyFingerprint.empty()) {
        line.insert("key", QString::fromStdString(notes.keyFingerprint));
    }
    if (!notes.fault.empty()) {
        line.insert("fault", QString::fromStdString(notes.fault));
    }
    if (notes.bytesReceived >= 0) {
        line.insert("bytesReceived", static_cast<qint64>(notes.bytesReceived));
    }
    const auto text = QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
    const std::lock_guard lock(m_mutex);
    if (m_file.is_open()) {
        m_file << text << '\n' << std::flush;
    }
    if (!m_quiet) {
        std::cout << req.method << ' ' << req.path << ' ' << res.status
                  << (notes.fault.empty() ? "" : " [fault " + notes.fault + "]") << std::endl;
    }
}

} // namespace lumora::devservice
