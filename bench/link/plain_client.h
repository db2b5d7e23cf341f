#pragma once
// The protocol's floor: a plain libcurl client that uploads files one after another,
// each with the three requests of the protocol back to back (upload URL, PUT of the
// file, confirmation), over one kept-alive connection. Nothing else: no queue, no
// readiness check, no journal. What the application takes beyond it is its own.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace lumora::bench {

struct PlainRun {
    double seconds = 0;
    double cpuMs = 0; // of the whole process while it ran
    std::int64_t bytes = 0;
    long connections = 0; // new connections libcurl made
};

// Throws std::runtime_error on any failure (a request that is not 2xx, an upload
// that is not confirmed). `caPath`: a PEM file of authorities to trust, for https.
PlainRun plainUpload(const QUrl& baseUrl, const QString& caPath, const QString& apiKey, const QString& event,
                     const QStringList& files);

} // namespace lumora::bench
