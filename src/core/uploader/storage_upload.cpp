#include "core/uploader/storage_upload.h"

#include "core/uploader/http_exchange.h"
#include "core/error.h"
#include "platform/system_error.h"

#include <QFuture>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace lumora {

namespace {

using Clock = std::chrono::steady_clock;

// How often the worker looks at the cancel flag and the inactivity limit when
// nothing else wakes it.
constexpr int pollIntervalMs = 100;
// libcurl reads the body in pieces of this size (its default is 64 KiB): fewer calls
// per mebibyte, less processor time, still little memory.
constexpr long uploadBufferBytes = 512 * 1024;

// An upload holds its thread for as long as it takes: uploads have threads of their
// own, so they never hold up work queued on the global pool. Never destroyed, so no
// exit waits for it; the client waits for its own uploads when it is destroyed.
QThreadPool* storageThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(8);
        return threads;
    }();
    return pool;
}

void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The PEM text of every authority the configuration trusts, for CURLOPT_CAINFO_BLOB.
QByteArray authoritiesPem(const std::optional<QSslConfiguration>& tls)
{
    QByteArray pem;
    if (tls) {
        const QList<QSslCertificate> authorities = tls->caCertificates();
        for (const QSslCertificate& authority : authorities) {
            pem += authority.toPem();
        }
    }
    return pem;
}

} // namespace

// A libcurl easy handle and the multi handle that drives it; the multi handle's
// connection cache is what keeps the connection open between uploads.
class StorageConnections::Channel {
public:
    explicit Channel(CURLSH* share)
        : easy_(curl_easy_init())
        , multi_(curl_multi_init())
        , share_(share)
    {
        prepare();
    }

    ~Channel()
    {
        // The multi handle closes the cached connection; the easy handle then lets go
        // of the share.
        if (multi_) {
            curl_multi_cleanup(multi_);
        }
        if (easy_) {
            curl_easy_cleanup(easy_);
        }
    }

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool usable() const { return easy_ && multi_; }
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

    // Forgets the last upload's options (its pointers into that upload's memory among
    // them); the connection, the TLS session and the share stay.
    void prepare()
    {
        if (easy_) {
            curl_easy_reset(easy_);
            curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
        }
    }

private:
    CURL* easy_;
    CURLM* multi_;
    CURLSH* share_;
};

struct StorageConnections::Shared {
    CURLSH* share = nullptr;
    // One lock per kind of shared data, as libcurl asks for them.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idleMutex;
    std::vector<ChannelPtr> idle; // the one used last at the back
    std::atomic<qint64> connects{0};

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

void StorageConnections::ChannelDeleter::operator()(Channel* channel) const
{
    delete channel;
}

StorageConnections::StorageConnections()
    : shared_(std::make_unique<Shared>())
{
    initializeCurl();
    shared_->share = curl_share_init();
    if (shared_->share) {
        curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

StorageConnections::~StorageConnections()
{
    // Every lent channel came back (its upload holds this object), so no handle uses
    // the share any more once the idle ones are gone.
    shared_->idle.clear();
    if (shared_->share) {
        curl_share_cleanup(shared_->share);
    }
}

void StorageConnections::closeIdle()
{
    std::vector<ChannelPtr> closing;
    {
        const std::lock_guard lock(shared_->idleMutex);
        closing.swap(shared_->idle);
    }
}

qint64 StorageConnections::connectionsMade() const
{
    return shared_->connects.load();
}

StorageConnections::ChannelPtr StorageConnections::take()
{
    {
        const std::lock_guard lock(shared_->idleMutex);
        if (!shared_->idle.empty()) {
            ChannelPtr channel = std::move(shared_->idle.back());
            shared_->idle.pop_back();
            return channel;
        }
    }
    return ChannelPtr(new Channel(shared_->share));
}

void StorageConnections::giveBack(ChannelPtr channel, bool reusable)
{
    if (!channel || !channel->usable()) {
        return;
    }
    long connects = 0;
    curl_easy_getinfo(channel->easy(), CURLINFO_NUM_CONNECTS, &connects);
    shared_->connects += connects;
    if (!reusable) {
        return; // a broken or abandoned transfer: its connection goes with it
    }
    channel->prepare();
    const std::lock_guard lock(shared_->idleMutex);
    if (shared_->idle.size() < std::size_t(keptChannels)) {
        shared_->idle.push_back(std::move(channel));
    } else {
        // Too many idle ones: the oldest goes.
        ChannelPtr oldest = std::move(shared_->idle.front());
        shared_->idle.erase(shared_->idle.begin());
        shared_->idle.push_back(std::move(channel));
    }
}

namespace {

// One upload, run to its end by the worker thread.
class StorageTransfer {
public:
    StorageTransfer(const StorageUploadRequest& request, const StorageUploadFile& file, const StorageProxy& proxy,
                    StorageUploadControl& control, StorageConnections::Channel& channel)
        : request_(request)
        , file_(file)
        , proxy_(proxy)
        , control_(control)
        , channel_(channel)
        , allowed_(request.inactivityLimit)
    {
    }

    // Whether the transfer ran to its end without a failure of any kind, so the
    // connection it leaves behind is in a known state.
    bool endedCleanly() const { return endedCleanly_; }

    StorageReply run()
    {
        if (!channel_.usable()) {
            throw failure(ErrorKind::serviceFailed, QStringLiteral("cannot set up the HTTP client"));
        }
        easy_ = channel_.easy();
        CURLM* const multi = channel_.multi();
        // The handle keeps pointers to these until the transfer ends.
        const std::unique_ptr<curl_slist, ListDeleter> headers = requestHeaders();
        const QByteArray authorities = authoritiesPem(request_.tls);
        curl_blob authoritiesBlob{const_cast<char*>(authorities.constData()), static_cast<size_t>(authorities.size()),
                                  CURL_BLOB_NOCOPY};
        configure(headers.get(), authorities.isEmpty() ? nullptr : &authoritiesBlob);

        started_ = Clock::now();
        lastMove_ = started_;
        curl_multi_add_handle(multi, easy_);
        const CURLcode result = drive(multi);
        curl_multi_remove_handle(multi, easy_);

        if (error_) {
            std::rethrow_exception(error_);
        }
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        // A refusal that arrived before the failure (say, while the body was still
        // going out and the host then closed) says more than the failure.
        if (result == CURLE_OK || (headComplete_ && !isSuccess(status) && status >= 200)) {
            endedCleanly_ = result == CURLE_OK;
            return StorageReply{static_cast<int>(status), contentType_, body_};
        }
        QString reason = QString::fromUtf8(errorText_).trimmed();
        if (reason.isEmpty()) {
            reason = QString::fromUtf8(curl_easy_strerror(result));
        }
        throw failure(storageFailureKind(result, connected()), reason);
    }

private:
    std::unique_ptr<curl_slist, ListDeleter> requestHeaders() const
    {
        std::unique_ptr<curl_slist, ListDeleter> headers;
        const auto addHeader = [&headers](const QByteArray& line) {
            headers.reset(curl_slist_append(headers.release(), line.constData()));
        };
        // "Name;" is libcurl's spelling of a header with an empty value; "Name:" would drop it.
        addHeader(request_.contentType.isEmpty() ? QByteArray("Content-Type;")
                                                 : "Content-Type: " + request_.contentType);
        // The storage answers at once anyway; waiting for its "continue" costs a round trip.
        addHeader("Expect:");
        addHeader("Accept:");
        return headers;
    }

    // Everything the PUT needs of the handle; `authorities` may be null (the system's).
    void configure(curl_slist* headers, curl_blob* authorities)
    {
        curl_easy_setopt(easy_, CURLOPT_URL, request_.url.constData());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file_.length));
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(easy_, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (authorities) {
            curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, authorities);
        }
        // Empty means no proxy, whatever the environment says: the choice was made
        // with the application's own proxy settings.
        curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.url.constData());
        if (!proxy_.user.isEmpty()) {
            curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy_.user.constData());
            curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxy_.password.constData());
        }
        curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferBytes);
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &StorageTransfer::onRead);
        curl_easy_setopt(easy_, CURLOPT_READDATA, this);
        // A reused connection the host had closed just then makes libcurl send again
        // on a new one, from the first byte.
        curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &StorageTransfer::onSeek);
        curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &StorageTransfer::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &StorageTransfer::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &StorageTransfer::onTransferInfo);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    }

    static bool isSuccess(long status) { return status >= 200 && status <= 299; }

    // Whether the connection was made: a byte moved, or libcurl timed a finished
    // connect, or had a connection ready to send on (a reused one has no connect time).
    bool connected() const
    {
        curl_off_t connectTime = 0;
        curl_off_t readyTime = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connectTime);
        curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &readyTime);
        return uploaded_ > 0 || downloaded_ > 0 || connectTime > 0 || readyTime > 0;
    }

    ServiceError failure(ErrorKind kind, const QString& reason) const
    {
        return ServiceError::withDetail(kind, QStringLiteral("%1 (%2)").arg(reason, request_.description));
    }

    template <typename E>
    void fail(E error)
    {
        if (!error_) {
            error_ = std::make_exception_ptr(std::move(error));
        }
    }

    // Runs the transfer until it ends, waking at least every pollIntervalMs to look at
    // the cancel flag and the clock.
    CURLcode drive(CURLM* multi)
    {
        int running = 1;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                fail(failure(ErrorKind::serviceFailed, QStringLiteral("the HTTP client failed")));
                return CURLE_ABORTED_BY_CALLBACK;
            }
            if (!watch()) {
                return CURLE_ABORTED_BY_CALLBACK;
            }
            if (running > 0) {
                curl_multi_poll(multi, nullptr, 0, pollIntervalMs, nullptr);
            }
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                return message->data.result;
            }
        }
        return CURLE_OK;
    }

    // Whether the transfer may go on: not abandoned, not failed, not idle for too long.
    bool watch()
    {
        if (error_) {
            return false;
        }
        if (control_.cancelled.load()) {
            fail(abandonedRequest(request_.description));
            return false;
        }
        if (Clock::now() - lastMove_ >= allowed_) {
            fail(inactivityTimeout(request_.inactivityLimit, request_.description, connected()));
            return false;
        }
        return true;
    }

    void noteMovement(curl_off_t uploaded, curl_off_t downloaded)
    {
        const Clock::time_point now = Clock::now();
        if (downloaded != downloaded_) {
            allowed_ = request_.inactivityLimit;
        }
        if (uploaded != uploaded_ || downloaded != downloaded_) {
            lastMove_ = now;
        }
        uploaded_ = uploaded;
        downloaded_ = downloaded;
        control_.sent.store(std::min<qint64>(uploaded, file_.length), std::memory_order_relaxed);
        // Once everything is with the operating system, its buffers may still hold
        // megabytes that drain unseen at the link's pace: allow for that.
        if (!drainAllowed_ && uploaded >= file_.length && downloaded == 0) {
            drainAllowed_ = true;
            allowed_ = limitWhileDraining(
                request_.inactivityLimit, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_));
        }
    }

    static int onTransferInfo(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto* transfer = static_cast<StorageTransfer*>(self);
        transfer->noteMovement(uploaded, downloaded);
        return transfer->watch() ? 0 : 1;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* self)
    {
        return static_cast<StorageTransfer*>(self)->readBody(buffer, size * count);
    }

    size_t readBody(char* buffer, size_t room)
    {
        const qint64 want = std::min<qint64>(static_cast<qint64>(room), file_.length - handed_);
        if (want <= 0) {
            return 0;
        }
        ssize_t got = 0;
        do {
            got = ::read(file_.descriptor, buffer, static_cast<size_t>(want));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            fail(FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file_.path, errno));
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            fail(Error(AppError{ErrorKind::fileShrank, {}, file_.path, 0, false},
                       QStringLiteral("%1 ended after %2 of %3 bytes while it was being uploaded")
                           .arg(file_.path)
                           .arg(handed_)
                           .arg(file_.length)));
            return CURL_READFUNC_ABORT;
        }
        handed_ += got;
        return static_cast<size_t>(got);
    }

    static int onSeek(void* self, curl_off_t offset, int origin)
    {
        return static_cast<StorageTransfer*>(self)->rewind(offset, origin);
    }

    int rewind(curl_off_t offset, int origin)
    {
        if (origin != SEEK_SET || offset < 0 || offset > file_.length) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        if (::lseek(file_.descriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
            return CURL_SEEKFUNC_FAIL;
        }
        handed_ = offset;
        return CURL_SEEKFUNC_OK;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<StorageTransfer*>(self)->readHeader(QByteArrayView(data, qsizetype(size * count)))
            ? size * count
            : 0;
    }

    bool readHeader(QByteArrayView line)
    {
        const QByteArrayView trimmed = line.trimmed();
        if (line.startsWith("HTTP/")) {
            // A new head (after an interim 1xx or a proxy's CONNECT reply) starts over.
            headComplete_ = false;
            contentType_.clear();
            return true;
        }
        if (!trimmed.isEmpty()) {
            const qsizetype colon = trimmed.indexOf(':');
            if (colon > 0 && trimmed.first(colon).trimmed().compare("content-type", Qt::CaseInsensitive) == 0) {
                contentType_ = trimmed.sliced(colon + 1).trimmed().toByteArray();
            }
            return true;
        }
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) {
            return true; // interim reply, or the proxy's answer to CONNECT (code not yet set)
        }
        headComplete_ = true;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        if (isSuccess(status) && (handed_ < file_.length || uploaded < file_.length)) {
            // Success for bytes that never arrived would lose the file.
            fail(failure(ErrorKind::serviceFailed,
                         QStringLiteral("the storage host answered %1 before the whole file was sent").arg(status)));
            return false;
        }
        return true;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        auto* transfer = static_cast<StorageTransfer*>(self);
        const qsizetype room = storageReplyBodyLimit - transfer->body_.size();
        transfer->body_.append(data, std::min<qsizetype>(room, qsizetype(size * count)));
        return size * count;
    }

    const StorageUploadRequest& request_;
    const StorageUploadFile& file_;
    const StorageProxy& proxy_;
    StorageUploadControl& control_;
    StorageConnections::Channel& channel_;
    CURL* easy_ = nullptr;
    bool endedCleanly_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
    Clock::time_point started_;
    Clock::time_point lastMove_;
    std::chrono::milliseconds allowed_;
    bool drainAllowed_ = false;
    curl_off_t uploaded_ = 0;
    curl_off_t downloaded_ = 0;
    qint64 handed_ = 0; // body bytes given to libcurl
    bool headComplete_ = false;
    QByteArray contentType_;
    QByteArray body_;
    std::exception_ptr error_;
};

struct StorageOutcome {
    std::optional<StorageReply> reply;
    std::exception_ptr error;
};

StorageOutcome transfer(const StorageUploadRequest& request, const StorageUploadFile& file,
                        const StorageProxy& proxy, StorageUploadControl& control)
{
    StorageOutcome outcome;
    const std::shared_ptr<StorageConnections> connections =
        request.connections ? request.connections : std::make_shared<StorageConnections>();
    StorageConnections::ChannelPtr channel = connections->take();
    bool reusable = false;
    try {
        StorageTransfer transfer(request, file, proxy, control, *channel);
        outcome.reply = transfer.run();
        reusable = transfer.endedCleanly();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    connections->giveBack(std::move(channel), reusable);
    ::close(file.descriptor);
    control.markFinished();
    return outcome;
}

QByteArray proxyScheme(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        return "http";
    case QNetworkProxy::Socks5Proxy:
        return "socks5h"; // the proxy resolves the name, as Qt lets it
    default:
        return {};
    }
}

} // namespace

void StorageUploadControl::markFinished()
{
    const std::lock_guard lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

bool StorageUploadControl::cancelAndWait(std::chrono::milliseconds limit)
{
    cancelled.store(true);
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, limit, [this] { return finished_; });
}

bool isLoopbackHost(const QString& host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    const QHostAddress address(name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name);
    return !address.isNull() && address.isLoopback();
}

QByteArray storageUrlBytes(const QString& text, const QUrl& serviceBase)
{
    const auto refuse = [](const QString& why) {
        return ReplyFormatError(QStringLiteral("The upload URL %1; the upload was not sent.").arg(why));
    };
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) {
            throw refuse(QStringLiteral("holds a character other than printable ASCII"));
        }
    }
    if (text.contains(QLatin1Char('#'))) {
        throw refuse(QStringLiteral("carries a fragment"));
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty()) {
        // Only a remote storage may receive the bytes (not a file: URL, say).
        throw refuse(QStringLiteral("is not an absolute http(s) URL: %1")
                         .arg(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
    }
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))) {
        throw refuse(QStringLiteral("carries user credentials"));
    }
    if (scheme == QLatin1String("http") &&
        !(serviceBase.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
          isLoopbackHost(serviceBase.host()))) {
        throw refuse(QStringLiteral("is not https"));
    }
    return text.toLatin1();
}

ErrorKind storageFailureKind(int curlCode, bool connected)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return ErrorKind::serviceUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? ErrorKind::serviceStalled : ErrorKind::serviceTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return ErrorKind::serviceUntrusted;
    default:
        return ErrorKind::serviceFailed;
    }
}

StorageProxy storageProxyFor(const QUrl& url)
{
    if (isLoopbackHost(url.host())) {
        return {};
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) {
            return {};
        }
        const QByteArray scheme = proxyScheme(proxy.type());
        if (scheme.isEmpty() || proxy.hostName().isEmpty()) {
            continue;
        }
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        return StorageProxy{address.toEncoded(), proxy.user().toUtf8(), proxy.password().toUtf8()};
    }
    return {};
}

QCoro::Task<StorageReply> uploadToStorage(StorageUploadRequest request, StorageUploadFile file,
                                          std::shared_ptr<StorageUploadControl> control)
{
    // Read here, on the thread the application set its proxy settings on.
    const StorageProxy proxy = storageProxyFor(QUrl::fromEncoded(request.url));
    QFuture<StorageOutcome> running = QtConcurrent::run(
        storageThreads(), [request, file, proxy, control] { return transfer(request, file, proxy, *control); });
    const StorageOutcome outcome = co_await running;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return *outcome.reply;
}

} // namespace lumora
