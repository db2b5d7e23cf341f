#pragma once
// Starts watching when the app opens (the user's "Start watching when the app opens"),
// and keeps trying while what watching needs is not there yet: a watch folder on a
// drive that is mounted a little after login, or a keyring that does not hand out the
// API key until it is unlocked. Tries again at once when the folder appears (looked
// at every few seconds) and otherwise after a growing pause, up to a minute.
//
// changed() fires when it starts or stops waiting, or the reason changes; it ends
// for good once watching is on (however it got there) or on stop().

#include "core/error.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

namespace lumora {

class AppController;

class WatchAutoStart final : public QObject {
    Q_OBJECT
public:
    // What the start waits for.
    enum class Waiting { folder, apiKey };

    struct Timing {
        std::chrono::milliseconds firstPause = std::chrono::seconds(2);
        std::chrono::milliseconds longestPause = std::chrono::minutes(1);
        // How often the watch folder is looked for while it is missing.
        std::chrono::milliseconds folderLook = std::chrono::seconds(2);
    };

    WatchAutoStart(AppController* controller, Timing timing, QObject* parent = nullptr);

    // The first try; later ones follow on their own while it waits.
    void begin();
    void stop();

    // Absent while it does not wait.
    std::optional<Waiting> waiting() const { return waiting_; }
    // The folder it waits for (the saved watch folder).
    QString folder() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> attempt();
    QCoro::Task<void> lookForFolder();
    void waitFor(std::optional<Waiting> reason);
    void scheduleNext();

    QPointer<AppController> controller_;
    Timing timing_;
    QTimer retry_;
    QTimer folderLook_;
    std::chrono::milliseconds pause_;
    std::optional<Waiting> waiting_;
    bool trying_ = false;
    bool stopped_ = false;
};

} // namespace lumora
