#pragma once
// Scanner input (ScanConfig, built by the caller for each start) and output
// (ScanCandidate, one per reported file version).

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
    QString path;
    QString fileName;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    QString fingerprint;

    bool operator==(const ScanCandidate&) const = default;
};

// path "|" size "|" modifiedMs, decimal, nothing else: one version of one file.
QString makeFingerprint(const QString& path, std::int64_t sizeBytes, std::int64_t modifiedMs);

} // namespace lumora

Q_DECLARE_METATYPE(lumora::ScanCandidate)
