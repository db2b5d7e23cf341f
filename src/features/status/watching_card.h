#pragma once
// The status screen's watching card: the sync icon, "Watching status" over the state
// (watching, paused with how many wait, or the watched folder gone) in green, orange
// or red; what is watched and where files go (folder, event, album); notes on a
// restart by a save and on the catch-up of the last start; the offline line or the
// "All uploaded" line; and the Start/Pause button.

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace lumora {

class AppController;

class WatchingCard final : public QFrame {
    Q_OBJECT
public:
    explicit WatchingCard(QWidget* parent = nullptr);

    // Draws the card from the controller's current state.
    void draw(const AppController& controller);
    // Start or Pause, whichever the card shows.
    QPushButton* button() const { return button_; }

    // While watching, the folder the scanner really watches (a save may have named
    // another one that could not be started); else the one a Start would watch.
    static QString watchedFolderText(const AppController& controller);

private:
    void drawState(const AppController& controller, bool watching, const QString& folder);
    QString detailsText(const AppController& controller, const QString& folder);
    static QStringList notes(const AppController& controller);
    void drawUploadLines(const AppController& controller, bool watching);

    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* offlineLine_ = nullptr;
    QLabel* uploadStateLine_ = nullptr; // "All uploaded", or how many wait
    QPushButton* button_ = nullptr;
    // The titles kept with the settings for the target drawn last.
    struct KeptTitles {
        QString target; // link id and album id
        QString event;
        QString album;
    };
    std::optional<KeptTitles> keptTitles_;
};

} // namespace lumora
