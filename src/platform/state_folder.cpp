/*
 * Works out the state folder's path from the environment on each call; it only joins text and
 * creates no folder.
 */
#include "platform/state_folder.h"

#include "platform/identifiers.h"

#include <QDir>

namespace lumora {

QString applicationStateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QLatin1Char('/') + ids::kApplicationName;
}

} // namespace lumora
