/*
 * Imitates an upload as a coroutine that waits at a gate and then picks its outcome. upload()
 * records the call, emits started() and suspends; a zero timer opens the gate or, while holding,
 * the gate is kept under its file name until release(), releaseAll() or abortUploads() opens it.
 * An aborted gate ends in the failure from abandoned(), any other in the next scripted outcome or
 * a confirmation.
 */
#include "fake_upload_service.h"

#include <QCoroSignal>
#include <QTimer>

namespace lumora::test {

class FakeUploadService::Gate : public QObject {
    Q_OBJECT
public:
    bool aborted = false;
Q_SIGNALS:
    void opened();
};

FakeUploadService::FakeUploadService(QObject* parent)
    : QObject(parent)
{
}

FakeUploadService::~FakeUploadService() = default;

void FakeUploadService::script(const QString& fileName, QList<UploadOutcome> outcomes)
{
    scripts_[fileName].append(std::move(outcomes));
}

bool FakeUploadService::release(const QString& fileName)
{
    // The gate is a local of the suspended upload() and dies with it, so its pointer has to leave
    // the map before the upload goes on.
    Gate* gate = gates_.take(fileName);
    if (gate == nullptr) {
        return false;
    }
    Q_EMIT gate->opened();
    return true;
}

void FakeUploadService::releaseAll()
{
    // keys() returns a copy, which the loop needs because release() removes entries from the map.
    const QStringList names = gates_.keys();
    for (const QString& name : names) {
        release(name);
    }
}

void FakeUploadService::abortUploads()
{
    const QList<Gate*> gates = gates_.values();
    gates_.clear();
    for (Gate* gate : gates) {
        // Set before the signal, because the resumed upload reads the flag to choose its outcome.
        gate->aborted = true;
        Q_EMIT gate->opened();
    }
}

AppError FakeUploadService::abandoned()
{
    return AppError{ErrorKind::serviceFailed, QStringLiteral("PUT: the request was abandoned"), {}, 0, false};
}

QStringList FakeUploadService::calledNames() const
{
    QStringList names;
    for (const Call& call : calls_) {
        names << call.fileName;
    }
    return names;
}

QCoro::Task<UploadOutcome> FakeUploadService::upload(UploadSource source, UploadTarget target, qint64 takenAt,
                                                     UploadProgressFunction progress)
{
    const QString name = source.fileName();
    calls_.append(Call{name, source.nativePath, target, takenAt, source.expected});
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    Q_EMIT started(name);
    Gate gate;
    if (holding_) {
        gates_.insert(name, &gate);
    } else {
        // Emitting here directly would be lost, as nothing listens until the co_await below; the
        // timer fires once the event loop runs again.
        QTimer::singleShot(0, &gate, &Gate::opened);
    }
    co_await qCoro(&gate, &Gate::opened);
    --inFlight_;
    const qint64 length = source.expected ? source.expected->sizeBytes : 0;
    UploadOutcome outcome;
    if (gate.aborted) {
        outcome = UploadOutcome::failedWith(abandoned());
    } else {
        if (progress && length > 0) {
            progress(length / 2, length);
            progress(length, length);
        }
        // An aborted upload does not get here, so it uses up no scripted outcome. With two
        // outcomes scripted, the first two uploads of the name take them in order and the third is
        // confirmed, as "c-1" if it is the first confirmation of any file.
        QList<UploadOutcome>& scripted = scripts_[name];
        outcome = scripted.isEmpty() ? UploadOutcome::confirmedAs(QStringLiteral("c-%1").arg(++confirmations_))
                                     : scripted.takeFirst();
    }
    Q_EMIT finished(name);
    co_return outcome;
}

} // namespace lumora::test

#include "fake_upload_service.moc"
