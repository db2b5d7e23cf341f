/*
 * Keeps the uploads: slots handed out before a file arrives, the files themselves and one JSON
 * record for each arrived file. A slot is created, its body is streamed through an IncomingFile
 * into a temporary part, complete() moves the part to its final place and writes the record, and
 * confirm() marks it. The maps are shared between threads and guarded by one lock, which is not
 * held while a body is streaming. At start the records are read back, so arrived uploads outlive
 * the process while unused slots do not.
 */
#include "upload_store.h"

#include "file_name_sanitizer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <tuple>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lumora::devservice {

namespace {

// 1 MiB, so small network chunks are gathered into fewer disk writes.
constexpr std::size_t bufferSize = 1 << 20;

std::string toHex(const unsigned char* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half of the byte first: 0xaf becomes "af".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xf]);
    }
    return out;
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Compares whole path components after resolving "." and "..", without touching the disk: for the
// root /data, /data/a is inside while /database, /data/../etc and /data itself are not.
bool isInside(const fs::path& root, const fs::path& candidate)
{
    const auto r = root.lexically_normal();
    const auto c = candidate.lexically_normal();
    auto [rootEnd, _] = std::mismatch(r.begin(), r.end(), c.begin(), c.end());
    return rootEnd == r.end() && c != r;
}

} // namespace

// Owns the OpenSSL digest context, which is freed together with the IncomingFile that holds it.
struct IncomingFile::Hasher {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Hasher() { EVP_MD_CTX_free(ctx); }
};

// Returns two hex digits for each byte, so 16 gives 32 characters. They come from the system's
// random source and fit both a file name and the id pattern of the storage route.
std::string randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex().toStdString();
}

std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return toHex(digest, length);
}

// UTC with milliseconds in a fixed layout, so comparing two of these texts as strings compares
// their times.
std::string isoTimeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// Leaves out confirmationId and ownerKeyHash, which only toRecord() adds. A slot without an album
// gets a JSON null, which fromRecord() reads back as no album.
QJsonObject UploadSlot::toJson() const
{
    return QJsonObject{
        {"uploadId", qs(uploadId)},
        {"linkId", qs(linkId)},
        {"albumId", albumId ? QJsonValue(qs(*albumId)) : QJsonValue()},
        {"fileName", qs(fileName)},
        {"storedPath", qs(storedPath)},
        {"takenAt", static_cast<qint64>(takenAt)},
        {"size", static_cast<qint64>(size)},
        {"sha256", qs(sha256)},
        {"contentType", qs(contentType)},
        {"arrivedAt", qs(arrivedAt)},
        {"confirmed", confirmed},
        {"confirmCount", confirmCount},
    };
}

QJsonObject UploadSlot::toRecord() const
{
    auto record = toJson();
    record.insert("confirmationId", qs(confirmationId));
    record.insert("ownerKeyHash", qs(ownerKeyHash));
    return record;
}

// A field that is missing or of the wrong type reads as empty, 0 or false; only the four tested at
// the end make the record unusable.
std::optional<UploadSlot> UploadSlot::fromRecord(const QJsonObject& record)
{
    const auto text = [&record](const char* key) { return record.value(key).toString().toStdString(); };
    UploadSlot slot;
    slot.uploadId = text("uploadId");
    slot.confirmationId = text("confirmationId");
    slot.ownerKeyHash = text("ownerKeyHash");
    slot.linkId = text("linkId");
    if (record.value("albumId").isString()) {
        slot.albumId = text("albumId");
    }
    slot.fileName = text("fileName");
    slot.takenAt = record.value("takenAt").toInteger();
    // Records are written only for uploads that have arrived, so the flag is not stored.
    slot.arrived = true;
    slot.size = record.value("size").toInteger();
    slot.sha256 = text("sha256");
    slot.contentType = text("contentType");
    slot.storedPath = text("storedPath");
    slot.arrivedAt = text("arrivedAt");
    slot.confirmed = record.value("confirmed").toBool();
    slot.confirmCount = record.value("confirmCount").toInt();
    if (slot.uploadId.empty() || slot.linkId.empty() || slot.storedPath.empty() || slot.arrivedAt.empty()) {
        return std::nullopt;
    }
    return slot;
}

// Takes over the descriptor and closes it in the destructor. The callback runs there as well, to
// tell the store that this upload has ended.
IncomingFile::IncomingFile(fs::path tempPath, int fd, std::function<void()> closed)
    : m_tempPath(std::move(tempPath))
    , m_fd(fd)
    , m_closed(std::move(closed))
    , m_hasher(std::make_unique<Hasher>())
{
    m_buffer.reserve(bufferSize);
    EVP_DigestInit_ex(m_hasher->ctx, EVP_sha256(), nullptr);
}

IncomingFile::~IncomingFile()
{
    ::close(m_fd);
    // Any path still held here is a part that was not handed over, so it is deleted. complete()
    // calls release() after its rename for this reason.
    if (!m_tempPath.empty()) {
        std::error_code ignored;
        fs::remove(m_tempPath, ignored);
    }
    if (m_closed) {
        // The callback takes the store's lock, so the file must be destroyed after complete() has
        // returned, and before the store itself goes.
        m_closed();
    }
}

// Hashes and counts the bytes as they come, before they reach the disk. With 1,048,000 bytes
// buffered, a chunk of 1,000 is split: 576 fill the buffer, which is flushed, and 424 start the
// next one. After false the file cannot be completed.
bool IncomingFile::write(const char* data, std::size_t size)
{
    EVP_DigestUpdate(m_hasher->ctx, data, size);
    m_received += static_cast<std::int64_t>(size);
    while (size > 0) {
        const auto n = std::min(size, bufferSize - m_buffer.size());
        m_buffer.insert(m_buffer.end(), data, data + n);
        data += n;
        size -= n;
        if (m_buffer.size() == bufferSize && !flush()) {
            return false;
        }
    }
    return true;
}

bool IncomingFile::flush()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        // The system may take fewer bytes than offered, so the loop goes on from done. A signal
        // only means trying again; a result of 0 counts as failure, or the loop might never end.
        const auto n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return true;
}

// Call it once, after the last write(): it closes the digest. The return value is that of the last
// flush, so false means that the tail did not reach the file.
bool IncomingFile::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_hasher->ctx, digest, &length);
    m_sha256 = toHex(digest, length);
    return flush();
}

// The data folder is made absolute and normal once, which isInside() and the relative paths in the
// records build on. The temporary folder lies inside it so that complete() can rename a part into
// place instead of copying it.
UploadStore::UploadStore(fs::path dataDir)
    : m_dataDir(fs::absolute(std::move(dataDir)).lexically_normal())
    , m_tempDir(m_dataDir / ".lumora-dev" / "tmp")
    , m_recordDir(m_dataDir / ".lumora-dev" / "records")
{
    std::error_code ec;
    fs::create_directories(m_tempDir, ec);
    if (!ec) {
        fs::create_directories(m_recordDir, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot create the data folder '" + m_dataDir.string()
                                 + "': " + ec.message());
    }
    // Parts left behind by a crashed run are garbage.
    for (const auto& entry : fs::directory_iterator(m_tempDir, ec)) {
        fs::remove(entry.path(), ec);
    }
    loadRecords();
}

// Runs from the constructor, before another thread can know the store, and so takes no lock.
void UploadStore::loadRecords()
{
    std::vector<UploadSlot> loaded;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_recordDir, ec)) {
        if (entry.path().extension() != ".json") {
            continue; // a .tmp a crash left behind never replaced its record
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        auto slot = document.isObject() ? UploadSlot::fromRecord(document.object()) : std::nullopt;
        // A record names its own file; one that points elsewhere is not ours to list.
        if (!slot || entry.path().stem().string() != slot->uploadId
            || !isInside(m_dataDir, m_dataDir / slot->storedPath)) {
            std::cerr << "lumora-dev-service: skipping the unreadable upload record " << entry.path() << std::endl;
            continue;
        }
        loaded.push_back(std::move(*slot));
    }
    // The folder is listed in no fixed order; sorting by arrival time, then by id, gives the same
    // list after each restart.
    std::sort(loaded.begin(), loaded.end(), [](const UploadSlot& a, const UploadSlot& b) {
        return std::tie(a.arrivedAt, a.uploadId) < std::tie(b.arrivedAt, b.uploadId);
    });
    for (auto& slot : loaded) {
        const auto id = slot.uploadId;
        // Restores the claim on the path, so that chooseTarget() does not give it to another
        // upload.
        m_owners[m_dataDir / slot.storedPath] = id;
        if (!slot.confirmationId.empty()) {
            m_byConfirmation[slot.confirmationId] = id;
        }
        m_arrivalOrder.push_back(id);
        // The move comes last because the lines above still read the slot. Loaded slots are not
        // put into m_unused, so expiry never drops them.
        m_slots[id] = std::move(slot);
    }
}

// Any ids in the argument are replaced; the caller learns the new ones from the returned copy. The
// slot counts as unused until its first body is complete.
UploadSlot UploadStore::createSlot(UploadSlot slot)
{
    slot.uploadId = randomToken(16);
    slot.confirmationId = "conf_" + randomToken(16);
    const std::lock_guard lock(m_mutex);
    dropExpiredSlots();
    m_byConfirmation[slot.confirmationId] = slot.uploadId;
    m_slots[slot.uploadId] = slot;
    m_unused.insert(slot.uploadId);
    return slot;
}

// The caller must hold the lock. Only slots in m_unused are looked at, so an upload that has
// arrived is never dropped.
void UploadStore::dropExpiredSlots()
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (auto it = m_unused.begin(); it != m_unused.end();) {
        const auto& slot = m_slots.at(*it);
        // A slot whose body is on its way stays even when its time is up, because complete() will
        // look it up again.
        if (now < slot.expires || m_receiving.count(*it)) {
            ++it;
            continue;
        }
        // slot refers into m_slots, so its confirmation id is used before the entry is erased, and
        // the iterator moves on last.
        m_byConfirmation.erase(slot.confirmationId);
        m_slots.erase(*it);
        it = m_unused.erase(it);
    }
}

std::optional<UploadSlot> UploadStore::slot(const std::string& uploadId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_slots.find(uploadId);
    if (it == m_slots.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Returns null for an unknown or dropped id and throws when the part cannot be created. The
// returned file must not outlive the store, which its callback points to.
std::unique_ptr<IncomingFile> UploadStore::begin(const std::string& uploadId)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_slots.count(uploadId)) {
            return nullptr;
        }
        // A count and not a flag, as two PUTs to the same URL may overlap; the slot is protected
        // until the last of them has closed.
        ++m_receiving[uploadId];
    }
    const auto closed = [this, uploadId] {
        const std::lock_guard lock(m_mutex);
        if (--m_receiving[uploadId] == 0) {
            m_receiving.erase(uploadId);
        }
    };
    // The random part of the name gives each overlapping PUT its own file, and O_EXCL makes open()
    // fail rather than reuse one that exists.
    const auto path = m_tempDir / (uploadId + "-" + randomToken(6) + ".part");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // No IncomingFile exists yet to do this, and a count left behind would keep the slot from
        // ever expiring.
        closed();
        throw std::runtime_error("cannot create a temporary file in '" + m_tempDir.string() + "'");
    }
    return std::make_unique<IncomingFile>(path, fd, closed);
}

fs::path UploadStore::chooseTarget(const UploadSlot& slot) const
{
    auto folder = m_dataDir / sanitizePathComponent(slot.linkId);
    if (slot.albumId) {
        folder /= sanitizePathComponent(*slot.albumId);
    }
    const fs::path name = sanitizePathComponent(slot.fileName);
    // A second upload with the same name (a file that changed, say) must not
    // overwrite the first: nothing that arrived is lost.
    auto candidate = folder / name;
    for (int n = 2;; ++n) {
        const auto owner = m_owners.find(candidate);
        // A path with an owner is free only to that same upload, even if its file has been
        // deleted; one without an owner is free if nothing is on the disk. With a.jpg and "a
        // (2).jpg" taken, the result is "a (3).jpg".
        if (owner != m_owners.end() ? owner->second == slot.uploadId : !fs::exists(candidate)) {
            break;
        }
        candidate = folder
                    / (name.stem().string() + " (" + std::to_string(n) + ")"
                       + name.extension().string());
    }
    if (!isInside(m_dataDir, candidate)) {
        throw std::runtime_error("refusing a target outside the data folder");
    }
    return candidate;
}

// The caller must have had true from finish() and checked the length. Runs under the lock
// throughout, so two uploads cannot choose the same name.
UploadSlot UploadStore::complete(const std::string& uploadId, IncomingFile& file,
                                 const std::string& contentType)
{
    const std::lock_guard lock(m_mutex);
    auto& slot = m_slots.at(uploadId); // kept while its body arrives
    // A repeated PUT keeps the path of the first, so the new body replaces the old file of the
    // same upload.
    const auto target = slot.storedPath.empty() ? chooseTarget(slot) : m_dataDir / slot.storedPath;
    fs::create_directories(target.parent_path());
    // If this throws, release() has not run and the destructor still removes the part.
    fs::rename(file.tempPath(), target);
    file.release();
    m_owners[target] = uploadId;
    // Only the first arrival adds to the order, so a repeated PUT is not listed twice.
    if (!slot.arrived) {
        m_arrivalOrder.push_back(uploadId);
        m_unused.erase(uploadId);
    }
    slot.arrived = true;
    slot.size = file.received();
    slot.sha256 = file.sha256Hex();
    slot.contentType = contentType;
    // Relative to the data folder and with '/' between the parts, such as "L1/a.jpg", so a moved
    // folder keeps valid records.
    slot.storedPath = target.lexically_relative(m_dataDir).generic_string();
    slot.arrivedAt = isoTimeNow();
    writeRecord(slot);
    return slot;
}

ConfirmResult UploadStore::confirm(const std::string& keyHash, const std::string& confirmationId)
{
    const std::lock_guard lock(m_mutex);
    // Done first, so the confirmation id of an unused slot that has expired is answered as unknown
    // and not as notArrived.
    dropExpiredSlots();
    const auto id = m_byConfirmation.find(confirmationId);
    if (id == m_byConfirmation.end()) {
        return ConfirmResult::unknown;
    }
    auto& slot = m_slots.at(id->second);
    if (slot.ownerKeyHash != keyHash) {
        return ConfirmResult::unknown; // another account's upload is none of this key's business
    }
    if (!slot.arrived) {
        return ConfirmResult::notArrived;
    }
    slot.confirmed = true;
    // Confirming again succeeds as well and raises the count, which shows how often a client
    // asked.
    ++slot.confirmCount;
    writeRecord(slot);
    return ConfirmResult::confirmed;
}

std::vector<UploadSlot> UploadStore::arrivedUploads() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<UploadSlot> result;
    for (const auto& id : m_arrivalOrder) {
        // at() finds each id, because slots leave m_slots only through m_unused and an arrived one
        // is no longer there.
        result.push_back(m_slots.at(id));
    }
    return result;
}

// Writes beside the record and renames over it, so a crash leaves the old record or the new one.
// The temporary name is fixed for each id; the callers hold the lock, which keeps two writers off
// it.
void UploadStore::writeRecord(const UploadSlot& slot) const
{
    const auto json = QJsonDocument(slot.toRecord()).toJson(QJsonDocument::Indented);
    const auto path = m_recordDir / (slot.uploadId + ".json");
    const auto temp = m_recordDir / (slot.uploadId + ".json.tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(json.constData(), json.size());
        if (!out) {
            throw std::runtime_error("cannot write the upload record " + temp.string());
        }
    }
    fs::rename(temp, path);
}

} // namespace lumora::devservice
