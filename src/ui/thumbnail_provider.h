#pragma once
// Small pictures of photos for the status cards. Decoding happens on a worker thread
// (QImageReader with a scaled size, so a JPEG is decoded at a fraction of its size,
// and the EXIF orientation applied); the window thread only looks in the cache.
// The cache is keyed by the file version's fingerprint and holds at most a few MiB.
//
// thumbnailReady(fingerprint) fires on the window thread when a decode has finished,
// also when it failed (then thumbnail() keeps answering null and the card keeps its
// icon; a failed file is not tried again).

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

namespace lumora {

class ThumbnailProvider final : public QObject {
    Q_OBJECT
public:
    // The longest side, in device pixels.
    static constexpr int kDefaultSize = 128;
    static constexpr qint64 kDefaultCacheBytes = 4 * 1024 * 1024;
    // Pictures in formats that do not decode scaled (all but JPEG) are decoded whole
    // first: above this many pixels they get no thumbnail rather than hundreds of MiB.
    static constexpr qint64 kMaxFullDecodePixels = 24'000'000;

    explicit ThumbnailProvider(int size = kDefaultSize, qint64 cacheBytes = kDefaultCacheBytes,
                               QObject* parent = nullptr);
    ~ThumbnailProvider() override;

    // The cached thumbnail, or null; a null answer for a file not asked about before
    // starts its decode.
    QImage thumbnail(const QString& fingerprint, const QString& path);
    bool isPending(const QString& fingerprint) const { return pending_.contains(fingerprint); }

    // The decode itself, for any thread: null when the file is no picture, is broken,
    // or is too big to decode whole.
    static QImage decode(const QString& path, int size, qint64 maxFullDecodePixels = kMaxFullDecodePixels);

Q_SIGNALS:
    void thumbnailReady(const QString& fingerprint);

private:
    int size_;
    QCache<QString, QImage> cache_;
    QSet<QString> pending_;
    QSet<QString> failed_;
};

} // namespace lumora
