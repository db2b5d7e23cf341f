/*
 * Decodes pictures to a bounded size on a worker thread and answers from a cache keyed by
 * fingerprint. The first request for a fingerprint marks it pending, starts decode() and returns
 * null. The finished handler then moves it to the cache or to the failed set before it emits
 * thumbnailReady, so a slot that calls thumbnail() again meets the outcome. The worker touches
 * neither the cache nor the sets, which is why they carry no lock.
 */
#include "ui/thumbnail_provider.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent>

namespace lumora {

ThumbnailProvider::ThumbnailProvider(int size, qint64 cacheBytes, QObject* parent)
    : QObject(parent)
    , size_(size)
    , cache_(cacheBytes)
{
}

ThumbnailProvider::~ThumbnailProvider() = default;

QImage ThumbnailProvider::decode(const QString& path, int size, qint64 maxFullDecodePixels)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        return {};
    }
    // Only the JPEG decoder scales while decoding (down to an eighth); the others
    // claim the option but decode the whole picture first.
    const bool scalesWhileDecoding = reader.format() == "jpeg";
    if (!scalesWhileDecoding && qint64(stored.width()) * stored.height() > maxFullDecodePixels) {
        return {};
    }
    // The scaled size is that of the picture as stored; the orientation turns it after.
    if (stored.width() > size || stored.height() > size) {
        // Keeps the proportions: 4000 x 3000 with size 128 becomes 128 x 96.
        reader.setScaledSize(stored.scaled(size, size, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    if (image.width() > size || image.height() > size) {
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QImage ThumbnailProvider::thumbnail(const QString& fingerprint, const QString& path)
{
    if (const QImage* cached = cache_.object(fingerprint)) {
        return *cached;
    }
    if (pending_.contains(fingerprint) || failed_.contains(fingerprint)) {
        return {};
    }
    pending_.insert(fingerprint);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, fingerprint] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        pending_.remove(fingerprint);
        if (image.isNull()) {
            failed_.insert(fingerprint);
        } else {
            // The cache takes ownership of the copy and charges its bytes: 128 x 96 at four bytes
            // a pixel costs 49152.
            cache_.insert(fingerprint, new QImage(image), std::max<qint64>(1, image.sizeInBytes()));
        }
        Q_EMIT thumbnailReady(fingerprint);
    });
    // The task captures copies and not this, so it never reads the provider from the worker
    // thread.
    watcher->setFuture(QtConcurrent::run([path, size = size_] { return decode(path, size); }));
    return {};
}

} // namespace lumora
