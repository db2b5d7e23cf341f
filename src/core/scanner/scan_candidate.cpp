#include "core/scanner/scan_candidate.h"

namespace lumora {

QString makeFingerprint(const QString& path, std::int64_t sizeBytes, std::int64_t modifiedMs)
{
    return path + QLatin1Char('|') + QString::number(sizeBytes) + QLatin1Char('|') + QString::number(modifiedMs);
}

} // namespace lumora
