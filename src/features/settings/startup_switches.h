#pragma once
// The two start-up switches of the settings page: "Start at login" (the autostart
// entry, started hidden in the tray) and "Start watching when the app opens". Each
// change is written at once; one that cannot be written is undone on the switch and
// its reason shown beneath.

#include "app/startup_options.h"
#include "core/error.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace lumora {

class SwitchButton;

class StartupSwitches final : public QWidget {
    Q_OBJECT
public:
    explicit StartupSwitches(StartupOptions options, QWidget* parent = nullptr);

    SwitchButton* startAtLogin() const { return startAtLogin_; }
    SwitchButton* startWatchingOnOpen() const { return startWatchingOnOpen_; }
    // Empty unless the last change failed.
    QString errorText() const;

    void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply(SwitchButton* button, bool on);

    StartupOptions options_;
    SwitchButton* startAtLogin_ = nullptr;
    SwitchButton* startWatchingOnOpen_ = nullptr;
    QLabel* error_ = nullptr;
    std::optional<AppError> failure_;
};

} // namespace lumora
