// Reading the storage host's reply from socket bytes: framing by length, chunks and
// the close, interim replies, bounds on everything that comes from outside, and
// the same result however the socket splits the bytes.

#include "core/uploader/http_reply_reader.h"

#include <QTest>

using namespace lumora;

class TestHttpReplyReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void boundsWhatItKeeps_data();
    void boundsWhatItKeeps();
    void ignoresBytesAfterTheReply();
};

void TestHttpReplyReader::reads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closed");       // the peer closed after the bytes
    QTest::addColumn<QString>("outcome");   // complete, failed or pending
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    QTest::addRow("empty 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << "complete"
                               << 200 << QByteArray() << QByteArray();
    QTest::addRow("length-framed error body")
        << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: 8\r\n\r\n<E>x</E>")
        << false << "complete" << 403 << QByteArray("application/xml") << QByteArray("<E>x</E>");
    QTest::addRow("no reason phrase") << QByteArray("HTTP/1.1 201\r\nContent-Length: 2\r\n\r\nok") << false
                                      << "complete" << 201 << QByteArray() << QByteArray("ok");
    QTest::addRow("header names in any case")
        << QByteArray("HTTP/1.1 500 x\r\ncOnTeNt-LeNgTh: 3\r\nCONTENT-TYPE: text/plain\r\n\r\nabc") << false
        << "complete" << 500 << QByteArray("text/plain") << QByteArray("abc");
    QTest::addRow("interim replies skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")
        << false << "complete" << 200 << QByteArray() << QByteArray("!");
    QTest::addRow("chunked with extension and trailer")
        << QByteArray("HTTP/1.1 502 Bad\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "4;name=v\r\nnot \r\nA\r\nauthorized\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << "complete" << 502 << QByteArray() << QByteArray("not authorized");
    QTest::addRow("chunked wins over a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                      "2\r\nhi\r\n0\r\n\r\n")
        << false << "complete" << 200 << QByteArray() << QByteArray("hi");
    QTest::addRow("body to the close") << QByteArray("HTTP/1.0 200 OK\nContent-Type: text/plain\n\nall of it")
                                       << true << "complete" << 200 << QByteArray("text/plain")
                                       << QByteArray("all of it");
    QTest::addRow("body to the close, still open") << QByteArray("HTTP/1.1 200 OK\r\n\r\nsome") << false << "pending"
                                                   << 200 << QByteArray() << QByteArray("some");
    QTest::addRow("no body for 204 whatever the length")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n") << false << "complete" << 204
        << QByteArray() << QByteArray();
    QTest::addRow("head not yet complete") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false << "pending" << 0
                                           << QByteArray() << QByteArray();
    QTest::addRow("closed before the body's end")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort") << true << "failed" << 200
        << QByteArray() << QByteArray("short");
    QTest::addRow("closed before any reply") << QByteArray() << true << "failed" << 0 << QByteArray()
                                             << QByteArray();
    QTest::addRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << "failed" << 0 << QByteArray()
                              << QByteArray();
    QTest::addRow("status with letters") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << false << "failed" << 0
                                         << QByteArray() << QByteArray();
    QTest::addRow("conflicting lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << false << "failed"
        << 0 << QByteArray() << QByteArray();
    QTest::addRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false
                                     << "failed" << 0 << QByteArray() << QByteArray();
    QTest::addRow("header line without a name") << QByteArray("HTTP/1.1 200 OK\r\n: x\r\n\r\n") << false << "failed"
                                                << 0 << QByteArray() << QByteArray();
    QTest::addRow("chunk size not hexadecimal")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false << "failed" << 200
        << QByteArray() << QByteArray();
    QTest::addRow("chunk longer than its size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n") << false
        << "failed" << 200 << QByteArray() << QByteArray("a");
    QTest::addRow("switching protocols") << QByteArray("HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n") << false
                                         << "failed" << 0 << QByteArray() << QByteArray();
}

void TestHttpReplyReader::reads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closed);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    // Whole, byte by byte, and in pieces of three: the socket may split anywhere.
    for (const qsizetype piece : {std::max<qsizetype>(bytes.size(), 1), qsizetype(1), qsizetype(3)}) {
        HttpReplyReader reader;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        }
        if (closed) {
            reader.finishAtClose();
        }
        const QString seen = reader.complete() ? QStringLiteral("complete")
            : reader.failed()                  ? QStringLiteral("failed")
                                               : QStringLiteral("pending");
        QVERIFY2(seen == outcome, qPrintable(QStringLiteral("piece %1: %2 (%3)").arg(piece).arg(seen, reader.error())));
        if (outcome == QLatin1String("failed")) {
            QVERIFY(!reader.error().isEmpty());
            continue;
        }
        QCOMPARE(reader.status(), status);
        QCOMPARE(reader.contentType(), contentType);
        QCOMPARE(reader.body(), body);
    }
}

void TestHttpReplyReader::boundsWhatItKeeps_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("failed");

    const QByteArray big(3 * HttpReplyReader::bodyLimit, 'b');
    QTest::addRow("long body: kept in part, read in full")
        << QByteArray("HTTP/1.1 500 x\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big)
        << false;
    QTest::addRow("endless head") << QByteArray("HTTP/1.1 200 OK\r\n" + QByteArray(HttpReplyReader::headLimit, 'h'))
                                  << true;
    QTest::addRow("endless header line without a line end")
        << QByteArray("HTTP/1.1 200 OK\r\nX: " + QByteArray(2 * HttpReplyReader::headLimit, 'v')) << true;
    QTest::addRow("endless chunk size line")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(10000, '0')) << true;
    QTest::addRow("length beyond any file") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n")
                                            << true;
}

void TestHttpReplyReader::boundsWhatItKeeps()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, failed);
    HttpReplyReader reader;
    for (qsizetype at = 0; at < bytes.size(); at += 8192) {
        reader.feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(8192, bytes.size() - at)));
    }
    QCOMPARE(reader.failed(), failed);
    QVERIFY(reader.body().size() <= HttpReplyReader::bodyLimit);
    if (!failed) {
        QVERIFY(reader.complete());
        QCOMPARE(reader.body().size(), HttpReplyReader::bodyLimit);
    }
}

void TestHttpReplyReader::ignoresBytesAfterTheReply()
{
    HttpReplyReader reader;
    reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 500 Later\r\n\r\n");
    reader.finishAtClose();
    QVERIFY(reader.complete());
    QCOMPARE(reader.status(), 200);
    QCOMPARE(reader.body(), QByteArray("ok"));
}

QTEST_GUILESS_MAIN(TestHttpReplyReader)
#include "test_http_reply_reader.moc"
