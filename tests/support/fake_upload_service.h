#pragma once
// The upload service as the pipeline's tests need it: every upload ends as the test
// scripted it for its file name (confirmed when nothing is scripted), a turn of the
// event loop after it began, or, while the service holds uploads, when the test lets
// that file's upload go. It records every call and how many ran at once.

#include "core/uploader/upload_service.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace lumora::test {

class FakeUploadService final : public QObject, public UploadService {
    Q_OBJECT
public:
    struct Call {
        QString fileName;
        QByteArray nativePath;
        UploadTarget target;
        qint64 takenAt = 0;
        std::optional<FileVersion> expected;
    };

    explicit FakeUploadService(QObject* parent = nullptr);
    ~FakeUploadService() override;

    // The outcomes of the next uploads of `fileName`, in order; after them, confirmed.
    void script(const QString& fileName, QList<UploadOutcome> outcomes);
    // While holding, an upload waits until release() names its file (or abortUploads()).
    void setHolding(bool holding) { holding_ = holding; }
    // Lets the running upload of `fileName` end; false when none runs.
    bool release(const QString& fileName);
    void releaseAll();

    QCoro::Task<UploadOutcome> upload(UploadSource source, UploadTarget target, qint64 takenAt,
                                      UploadProgressFunction progress) override;
    // Every upload in flight ends failed, as a cut transfer does.
    void abortUploads() override;

    const QList<Call>& calls() const { return calls_; }
    QStringList calledNames() const;
    int inFlight() const { return inFlight_; }
    int maxInFlight() const { return maxInFlight_; }
    QStringList runningNames() const { return gates_.keys(); }

    // The failure a cut transfer ends with, as the real client reports it.
    static AppError abandoned();

Q_SIGNALS:
    void started(const QString& fileName);
    void finished(const QString& fileName);

private:
    class Gate;
    QHash<QString, QList<UploadOutcome>> scripts_;
    QHash<QString, Gate*> gates_; // the held uploads, by file name
    QList<Call> calls_;
    bool holding_ = false;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    int confirmations_ = 0;
};

} // namespace lumora::test
