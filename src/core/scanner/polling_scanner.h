#pragma once
// Watches one folder (optionally with all folders below it) by listing it at a fixed
// interval. The first complete poll after every start is a baseline that records
// what is there and reports nothing; afterwards each file whose fingerprint is new
// or different is reported through candidateFound.
//
// Events are delivered asynchronously (after the emitting step has returned to the
// event loop), in order, and only to whoever is connected at delivery time.
// candidateFound: one new file version. scanFailed: one failed poll, with its text.

#include "core/scanner/scan_candidate.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <chrono>
#include <optional>

class QTimer;

namespace lumora {

class PollingScanner : public QObject {
    Q_OBJECT
public:
    explicit PollingScanner(std::chrono::milliseconds interval = std::chrono::seconds(2), QObject* parent = nullptr);
    ~PollingScanner() override;

    // Restarts with this configuration and a new baseline; the first poll starts at once.
    void start(ScanConfig config);
    // Keeps what is known; a poll in progress runs to its end with its own configuration.
    void stop();
    // Stops and closes the event source; a disposed scanner emits nothing more.
    QCoro::Task<void> dispose();

    bool isStarted() const;
    bool isBaselineDone() const;

Q_SIGNALS:
    void candidateFound(const lumora::ScanCandidate& candidate);
    void scanFailed(const QString& errorText);

private:
    QCoro::Task<void> _scanOnce();
    // Implementation details belong to the scanner's own files.
};

} // namespace lumora
