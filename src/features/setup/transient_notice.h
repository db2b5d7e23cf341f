#pragma once
// A short message at the bottom of the window that goes away by itself ("Settings
// saved"). It belongs to the window, not to the page that showed it, so leaving the
// page does not cut it short. A new notice replaces the one shown.

#include <QLabel>
#include <QPointer>

#include <chrono>

namespace lumora {

class TransientNotice final : public QLabel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // Shows `text` at the bottom of `anchor`'s window for `duration`; above
    // `keepClear` instead while that widget is shown (the button just pressed, which the
    // user may want to press again).
    static TransientNotice* showIn(QWidget* anchor, const QString& text,
                                 std::chrono::milliseconds duration = kDefaultDuration,
                                 QWidget* keepClear = nullptr);

    // The notice shown in `window` now, or nullptr.
    static TransientNotice* current(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TransientNotice(QWidget* window);
    void place();

    QPointer<QWidget> keepClear_;
};

} // namespace lumora
