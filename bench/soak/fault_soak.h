#pragma once
// A fault soak of the whole upload pipeline: files of mixed sizes appear over time
// in a watched tree while the bundled local service fails a share of the requests in
// every way it knows (error statuses, resets, connections cut mid-body, stalls past
// the inactivity limit, bodies that are not JSON). The controller's clock is moved
// forward whenever only retries are left, so the whole retry schedule (up to the
// attempt limit) runs in seconds instead of hours.
//
// Used by the lumora_bench_soak program (300 files) and by a short CTest run.

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>

class QTextStream;

namespace lumora::soak {

struct SoakOptions {
    int files = 300;
    // Share of upload attempts that meet a fault; spread evenly over the three
    // requests of an attempt and over the fault kinds.
    double attemptFaultRate = 0.30;
    std::uint64_t seed = 1;
    // Files are dropped at random moments within this span.
    std::chrono::milliseconds dropSpan{60000};
    std::chrono::milliseconds inactivityLimit{2000};
    std::chrono::milliseconds deadline{std::chrono::minutes(20)};
    // Work outstanding and nothing moving for this long counts as a hang.
    std::chrono::milliseconds hangLimit{60000};
    qint64 maxPhotoBytes = 3 * 1024 * 1024;
    qint64 maxVideoBytes = 6 * 1024 * 1024;
    double videoShare = 0.15;
    bool verbose = false;
};

struct SoakReport {
    int files = 0;
    qint64 bytes = 0;
    int items = 0;
    int filesConfirmedIntact = 0;
    int corruptUploads = 0; // arrived with bytes other than the local file's
    int totalAttempts = 0;
    int maxAttemptsPerFile = 0;
    int itemsAtAttemptLimit = 0; // reached the limit of attempts
    int itemsGivenUp = 0; // failed for good
    int duplicateUploads = 0; // arrivals beyond the first one per file
    int duplicateConfirmedUploads = 0; // confirmed arrivals beyond the first: lost confirmation replies
    int filesWithDuplicates = 0;
    int requests = 0;
    int faultsInjected = 0;
    QMap<QString, int> faultsByKind; // "<endpoint>/<kind>"
    double requestFaultRate = 0;
    qint64 clockAdvancedSeconds = 0;
    qint64 wallMs = 0;
    bool timedOut = false;
    bool hung = false;
    QStringList problems;

    // Every file confirmed with its bytes intact, nothing hung or timed out.
    bool ok() const;
    // `name: value` lines.
    void print(QTextStream& out) const;
};

SoakReport runFaultSoak(const SoakOptions& options);

} // namespace lumora::soak
