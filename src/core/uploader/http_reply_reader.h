#pragma once
// Reads an HTTP/1.1 reply as it arrives from a socket: the status line, the headers
// the client needs and the body, framed by Content-Length, chunked transfer coding or
// the end of the connection. Interim 1xx replies are skipped. Everything comes from
// outside, so every size is bounded: the head to headLimit, the kept body to
// bodyLimit (the rest is read and dropped, the reply still completes).
//
//     HttpReplyReader reader;
//     reader.feed(socket.readAll());          // as often as bytes arrive
//     if (reader.failed()) … reader.error()
//     if (reader.complete()) … reader.status(), reader.body()
//     reader.finishAtClose();                 // the peer closed: ends a body read to the close

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lumora {

class HttpReplyReader {
public:
    static constexpr qsizetype headLimit = 64 * 1024;
    static constexpr qsizetype bodyLimit = 1024 * 1024;

    void feed(QByteArrayView bytes);
    // The connection ended: a body that runs to the close is complete; anything else
    // unfinished is an error.
    void finishAtClose();

    bool complete() const { return state_ == State::complete; }
    bool failed() const { return state_ == State::failed; }
    // Whether the final status line and headers have been read.
    bool headComplete() const { return state_ != State::head && state_ != State::failed; }
    const QString& error() const { return error_; }

    int status() const { return status_; }
    const QByteArray& contentType() const { return contentType_; }
    // The first bodyLimit bytes of the body.
    const QByteArray& body() const { return body_; }

private:
    enum class State { head, fixedBody, chunkSize, chunkData, chunkDataEnd, trailers, untilClose, complete, failed };

    void parseHead(QByteArrayView head);
    void startBody();
    void keep(QByteArrayView bytes);
    void fail(const QString& reason);
    // A line ended by LF (CR before it dropped) from pending_, or false if none is complete yet.
    bool takeLine(QByteArray& line, qsizetype limit);

    State state_ = State::head;
    QString error_;
    QByteArray pending_;
    int status_ = 0;
    QByteArray contentType_;
    qint64 contentLength_ = -1;
    bool chunked_ = false;
    qint64 remaining_ = 0;
    QByteArray body_;
};

} // namespace lumora
