#pragma once
// The home screen's side menu: a panel that slides over the left of the window with a
// dimmed backdrop. From top: a 32 px gap, the application icon (a camera of size 48
// when the icon cannot be loaded), an 8 px gap, the application's name, a divider and
// the "Settings", "History", "About" and "Quit" entries. Clicking the backdrop or pressing Escape
// closes it.

#include <QPixmap>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace lumora {

class SideMenu final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 304;
    static constexpr int kIconSize = 96;
    static constexpr int kFallbackIconSize = 48;

    // `icon` is the loaded application icon; a null pixmap shows the camera instead.
    explicit SideMenu(const QPixmap& icon, QWidget* parent);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    void retranslate();

    QLabel* iconLabel() const { return iconLabel_; }
    QPushButton* settingsEntry() const { return settingsEntry_; }
    QPushButton* historyEntry() const { return historyEntry_; }
    QPushButton* aboutEntry() const { return aboutEntry_; }
    QPushButton* quitEntry() const { return quitEntry_; }

Q_SIGNALS:
    // The Settings entry was chosen; the menu has already closed.
    void settingsRequested();
    // The About entry was chosen; the menu has already closed.
    void aboutRequested();
    // The History entry was chosen; the menu has already closed.
    void historyRequested();
    // The Quit entry was chosen; the menu has already closed.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QFrame* panel_ = nullptr;
    QLabel* iconLabel_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QPushButton* settingsEntry_ = nullptr;
    QPushButton* historyEntry_ = nullptr;
    QPushButton* aboutEntry_ = nullptr;
    QPushButton* quitEntry_ = nullptr;
};

} // namespace lumora
