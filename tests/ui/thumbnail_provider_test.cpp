// Thumbnails of photos: real files on disk decoded on a worker, JPEG and PNG, the
// EXIF orientation applied, broken and oversized files giving no thumbnail (and no
// crash, no giant allocation), and the cache's limit.

#include "ui/thumbnail_provider.h"
#include "controller_fixture.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"
#include "run_task.h"

#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QImageReader>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace lumora;

namespace {

// A picture wider than high: its left half red, its right half blue.
QImage landscape(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// An APP1 segment whose EXIF data holds just the orientation tag.
QByteArray exifOrientation(quint16 orientation)
{
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    const auto be16 = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    const auto be32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    tiff += be16(1);                                       // one entry
    tiff += be16(0x0112) + be16(3) + be32(1);              // Orientation, SHORT, 1 value
    tiff += be16(orientation) + be16(0);                   // the value, padded
    tiff += be32(0);                                       // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xFF\xE1", 2) + be16(quint16(payload.size() + 2)) + payload;
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

// The process's peak resident memory so far (VmHWM).
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// A PNG whose header declares `width` x `height`, followed by the small picture's
// data: what a decoder would have to allocate is decided by the header alone.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray png = encoded(landscape(8, 8), "PNG");
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29); // the header chunk's checksum
    return png;
}

} // namespace

class ThumbnailProviderTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<bool>("redOnTop"); // where the red half ends up

        const QByteArray jpeg = encoded(landscape(400, 200), "JPEG");
        QTest::addRow("JPEG scaled") << jpeg << "a.jpg" << QSize(128, 64) << false;
        QTest::addRow("PNG scaled") << encoded(landscape(400, 200), "PNG") << "a.png" << QSize(128, 64) << false;
        QTest::addRow("small stays small") << encoded(landscape(40, 20), "PNG") << "s.png" << QSize(40, 20) << false;
        // Orientation 6: the camera was turned clockwise; shown turned back, portrait.
        QTest::addRow("EXIF rotated") << QByteArray(jpeg.left(2) + exifOrientation(6) + jpeg.mid(2)) << "r.jpg"
                                      << QSize(64, 128) << true;
        QTest::addRow("EXIF upright") << QByteArray(jpeg.left(2) + exifOrientation(1) + jpeg.mid(2)) << "u.jpg"
                                      << QSize(128, 64) << false;
    }

    void decodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QSize, expected);
        QFETCH(bool, redOnTop);
        QTemporaryDir dir;
        const QString path = write(dir, name, bytes);
        QVERIFY(!path.isEmpty());

        ThumbnailProvider provider;
        QSignalSpy ready(&provider, &ThumbnailProvider::thumbnailReady);
        QVERIFY(provider.thumbnail("fp", path).isNull()); // not yet: decoding elsewhere
        QVERIFY(provider.isPending("fp"));
        QVERIFY(ready.wait(10000));
        QCOMPARE(ready.at(0).at(0).toString(), QString("fp"));
        const QImage image = provider.thumbnail("fp", path);
        QCOMPARE(image.size(), expected);
        const QColor probe = redOnTop ? image.pixelColor(image.width() / 2, 4) : image.pixelColor(4, image.height() / 2);
        QVERIFY2(probe.red() > 200 && probe.blue() < 80, qPrintable(probe.name()));
    }

    void noThumbnailWithoutACrash_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QByteArray cut = encoded(landscape(400, 200), "JPEG");
        cut[cut.size() / 2] = 0;
        QTest::addRow("garbage named .jpg") << QByteArray(5000, 'x') << "g.jpg";
        QTest::addRow("truncated JPEG header") << cut.left(40) << "t.jpg";
        QTest::addRow("empty") << QByteArray() << "e.png";
        QTest::addRow("100 megapixel PNG") << pngHeaderOnly(10000, 10000) << "huge.png";
    }

    void noThumbnailWithoutACrash()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = write(dir, name, bytes);
        ThumbnailProvider provider;
        QSignalSpy ready(&provider, &ThumbnailProvider::thumbnailReady);
        QVERIFY(provider.thumbnail("fp", path).isNull());
        QVERIFY(ready.wait(10000));
        QVERIFY(provider.thumbnail("fp", path).isNull());
        // Not tried again.
        QVERIFY(!provider.isPending("fp"));
    }

    // What a decode may allocate is bounded: the process's peak memory barely moves.
    void oversizedPngIsRefusedBeforeDecoding_data()
    {
        QTest::addColumn<QSize>("declared");
        QTest::addRow("100 megapixels") << QSize(10000, 10000);
        QTest::addRow("30 megapixels") << QSize(6000, 5000); // 120 MB whole, below Qt's own limit
    }

    void oversizedPngIsRefusedBeforeDecoding()
    {
        QFETCH(QSize, declared);
        QTemporaryDir dir;
        const QString path = write(dir, "huge.png", pngHeaderOnly(declared.width(), declared.height()));
        QImageReader reader(path);
        QCOMPARE(reader.size(), declared); // the header is read...
        const qint64 before = peakResidentKiB();
        QVERIFY(ThumbnailProvider::decode(path, 128).isNull()); // ...and the rest refused
        QVERIFY2(peakResidentKiB() - before < 32 * 1024,
                 qPrintable(QString::number(peakResidentKiB() - before) + " KiB more"));
    }

    // Formats that cannot decode scaled are decoded whole only up to the limit; JPEG
    // decodes scaled and has none.
    void fullDecodeLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("decoded");
        QTest::addRow("PNG below") << "a.png" << QByteArray("PNG") << qint64(80000) << true;
        QTest::addRow("PNG above") << "a.png" << QByteArray("PNG") << qint64(79999) << false;
        QTest::addRow("JPEG above") << "a.jpg" << QByteArray("JPEG") << qint64(79999) << true;
    }

    void fullDecodeLimit()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(qint64, limit);
        QFETCH(bool, decoded);
        QTemporaryDir dir;
        const QString path = write(dir, name, encoded(landscape(400, 200), format.constData()));
        QCOMPARE(!ThumbnailProvider::decode(path, 128, limit).isNull(), decoded);
    }

    void cacheHoldsAtMostItsLimit()
    {
        QTemporaryDir dir;
        const QString path = write(dir, "a.png", encoded(landscape(400, 200), "PNG"));
        const qint64 one = ThumbnailProvider::decode(path, 128).sizeInBytes();
        QVERIFY(one > 0);
        ThumbnailProvider provider(128, one * 2);
        QSignalSpy ready(&provider, &ThumbnailProvider::thumbnailReady);
        for (const char* key : {"1", "2", "3"}) {
            provider.thumbnail(QString::fromLatin1(key), path);
        }
        QTRY_COMPARE(ready.count(), 3);
        int cached = 0;
        for (const char* key : {"1", "2", "3"}) {
            cached += provider.thumbnail(QString::fromLatin1(key), path).isNull() ? 0 : 1;
        }
        QCOMPARE(cached, 2);
    }
};

QTEST_MAIN(ThumbnailProviderTest)
#include "thumbnail_provider_test.moc"
