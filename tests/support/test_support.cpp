/*
 * Fills files on disk with a repeated byte and reads the environment switch that says whether
 * keyring tests can run.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace lumora::test {

void writeFile(const QString& path, qint64 size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write test file " + path.toStdString());
    }
    // Written in pieces of 64 KiB, so memory use does not grow with the file: 100000 bytes go out
    // as 65536 and then 34464.
    const QByteArray chunk(64 * 1024, fill);
    qint64 left = size;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        file.write(chunk.constData(), n);
        left -= n;
    }
}

bool keyringAvailable()
{
    return qEnvironmentVariable("LUMORA_TEST_KEYRING") == QLatin1String("1");
}

} // namespace lumora::test
