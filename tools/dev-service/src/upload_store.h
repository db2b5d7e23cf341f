#pragma once
// The storage side of the service: upload slots handed out with presigned URLs,
// bodies streamed to a temporary file and moved into place once complete, and a
// JSON record per arrived upload.

#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumora::devservice {

struct UploadSlot {
    std::string uploadId;
    std::string confirmationId;
    std::string ownerKeyHash; // SHA-256 of the API key that asked for the URL
    std::string linkId;
    std::optional<std::string> albumId;
    std::string fileName; // as the client sent it
    std::int64_t takenAt = 0;
    std::optional<std::string> signedContentType;
    std::int64_t expires = 0;

    bool arrived = false;
    std::int64_t size = 0;
    std::string sha256;
    std::string contentType;   // as the PUT declared it
    std::string storedPath;    // relative to the data folder, "/"-separated
    std::string arrivedAt;     // ISO 8601, UTC
    bool confirmed = false;
    int confirmCount = 0;

    QJsonObject toJson() const;
    // What is kept on disk: toJson() with what a confirmation after a restart needs.
    QJsonObject toRecord() const;
    // An arrived upload from its record; nothing for a record that cannot be used.
    static std::optional<UploadSlot> fromRecord(const QJsonObject& record);
};

// One body on its way to disk; discarded unless UploadStore::complete takes it.
class IncomingFile {
public:
    // `closed` runs when the body is given up or moved into place.
    IncomingFile(std::filesystem::path tempPath, int fd, std::function<void()> closed);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool write(const char* data, std::size_t size); // false on a disk error
    bool finish();                                   // flushes; false on a disk error
    std::int64_t received() const { return m_received; }
    std::string sha256Hex() const { return m_sha256; }
    const std::filesystem::path& tempPath() const { return m_tempPath; }
    void release() { m_tempPath.clear(); } // the file was moved away

private:
    bool flush();

    std::filesystem::path m_tempPath;
    int m_fd;
    std::function<void()> m_closed;
    std::vector<char> m_buffer;
    std::int64_t m_received = 0;
    std::string m_sha256;
    struct Hasher;
    std::unique_ptr<Hasher> m_hasher;
};

enum class ConfirmResult { unknown, notArrived, confirmed };

class UploadStore {
public:
    // Takes up the records of uploads that arrived in earlier runs with this data
    // folder. Throws std::runtime_error when the folder cannot be made.
    explicit UploadStore(std::filesystem::path dataDir);

    const std::filesystem::path& dataDir() const { return m_dataDir; }

    // Fills uploadId and confirmationId. Slots whose URL expired unused are dropped
    // here and on confirmation, so they neither pile up nor answer as "not arrived".
    UploadSlot createSlot(UploadSlot slot);
    std::optional<UploadSlot> slot(const std::string& uploadId) const;

    // Nothing when the slot is gone (it expired since it was looked up); throws on a
    // disk error. While the body arrives the slot is kept, expired or not.
    std::unique_ptr<IncomingFile> begin(const std::string& uploadId);
    // Moves a fully received body into place and writes its record.
    UploadSlot complete(const std::string& uploadId, IncomingFile& file,
                        const std::string& contentType);

    ConfirmResult confirm(const std::string& keyHash, const std::string& confirmationId);

    std::vector<UploadSlot> arrivedUploads() const; // in order of arrival

private:
    void loadRecords();
    void dropExpiredSlots(); // with m_mutex held
    std::filesystem::path chooseTarget(const UploadSlot& slot) const;
    void writeRecord(const UploadSlot& slot) const;

    std::filesystem::path m_dataDir;
    std::filesystem::path m_tempDir;
    std::filesystem::path m_recordDir;
    mutable std::mutex m_mutex;
    std::map<std::string, UploadSlot> m_slots;
    std::map<std::string, std::string> m_byConfirmation; // confirmationId -> uploadId
    std::map<std::filesystem::path, std::string> m_owners; // stored file -> uploadId
    std::vector<std::string> m_arrivalOrder;
    std::set<std::string> m_unused;           // slots nothing has arrived for yet
    std::map<std::string, int> m_receiving;   // uploadId -> bodies on their way
};

std::string randomToken(int bytes);
std::string sha256Hex(const std::string& text);
std::string isoTimeNow();

} // namespace lumora::devservice
