#pragma once
// Scanner input (ScanConfig, built by the caller for each start) and output
// (ScanCandidate, one per reported file version).

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <cstdint>

namespace lumora {

struct ScanConfig {
    QString folder;
    bool recursive = false;
    QSet<QString> extensions; // lower case, with the leading dot
    std::int64_t minSizeBytes = 0;

    bool operator==(const ScanConfig&) const = default;
};

struct ScanCandidate {
    QString path;     // for people: the name's bytes read as UTF-8, invalid bytes as U+FFFD
    QString fileName; // likewise
    QByteArray nativePath;    // the path in the system's own bytes: what is opened
    QByteArray watchedFolder; // the configured folder in the system's bytes
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    QString fingerprint;

    bool operator==(const ScanCandidate&) const = default;
};

// path "|" size "|" modifiedMs, decimal, nothing else: one version of one file.
QString makeFingerprint(const QString& path, std::int64_t sizeBytes, std::int64_t modifiedMs);
// The same for a path in the system's bytes. Valid UTF-8 reads as itself; each byte
// that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, which no
// valid name can produce, so two names that differ only in such bytes never share a
// fingerprint (as they would with U+FFFD).
QString makeFingerprint(const QByteArray& nativePath, std::int64_t sizeBytes, std::int64_t modifiedMs);
QString losslessName(const QByteArray& bytes);

} // namespace lumora

Q_DECLARE_METATYPE(lumora::ScanCandidate)
