// The setup screen's questions: checking a changed key before it is saved, and
// asking before unsaved changes are dropped by Back or by quitting. Each question is
// a window-modal box answered through the event loop; after every answer the screen
// checks that it still exists before it touches itself.

#include "features/setup/setup_screen.h"

#include "app/app_controller.h"
#include "app/target_titles.h"
#include "ui/navigator.h"
#include "ui/l10n/app_localizations.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace lumora {

QString SetupScreen::knownEventTitle(const QString& linkId) const
{
    for (const LumoraEvent& event : events_) {
        if (event.linkId == linkId) {
            return event.title;
        }
    }
    for (const LumoraEvent& event : controller_->catalogue()) {
        if (event.linkId == linkId) {
            return event.title;
        }
    }
    return TargetTitles(controller_->preferences()).eventTitle(linkId);
}

QCoro::Task<bool> SetupScreen::checkNewKey(QString key)
{
    QPointer<SetupScreen> self(this);
    const QString chosenBefore = selectedEventId_.trimmed();
    QString titleBefore = knownEventTitle(chosenBefore);
    if (titleBefore.isEmpty()) {
        titleBefore = chosenBefore;
    }
    if (loading_) {
        co_await qCoro(this, &SetupScreen::loadEnded);
        if (!self) {
            co_return false;
        }
    }
    const bool rejectedBefore = rejection_ && lastLoadKey_ == key;
    if (checkedKey_ != key && !rejectedBefore) {
        co_await _fetchEvents();
        if (!self) {
            co_return false;
        }
    }
    if (rejection_ && lastLoadKey_ == key) {
        co_return true; // the question about a rejected key follows
    }
    QList<QPair<QString, int>> buttons;
    buttons.append({tr("Cancel"), QMessageBox::RejectRole});
    buttons.append({tr("Save anyway"),
                    QMessageBox::AcceptRole});
    if (checkedKey_ != key) {
        // No answer from the service (offline, server error): the choices stay as they were.
        const QString title =
            tr("API key not checked");
        const QString text = tr("The new API key could not be checked: %1\n"
                                "Save it anyway? The chosen event stays as it is.")
                                 .arg(errorText().value_or(QString()));
        const int answer = co_await ask(title, text, std::move(buttons));
        co_return self && answer == 1;
    }
    if (chosenBefore.isEmpty() || selectedEventId_.trimmed() == chosenBefore) {
        co_return true;
    }
    const std::optional<LumoraEvent> now = _selectedEvent();
    const QString title = tr("Event not available");
    const QString text = now.has_value()
        ? tr("The event “%1” is not among the events of this API key. "
             "Save with the event “%2” instead?")
              .arg(titleBefore, now->title)
        : tr("The event “%1” is not among the events of this API key, which has no "
             "events. Save anyway? Nothing is uploaded until an event is chosen.")
              .arg(titleBefore);
    const int answer = co_await ask(title, text, std::move(buttons));
    co_return self && answer == 1;
}

QCoro::Task<int> SetupScreen::ask(QString title, QString text, QList<QPair<QString, int>> buttons)
{
    // Owned by the window, so a screen that goes while the box is up leaves the box to
    // answer into nothing instead of never answering.
    QPointer<SetupScreen> self(this);
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> pressable;
    for (const auto& [label, role] : buttons) {
        QPushButton* button = box->addButton(label, static_cast<QMessageBox::ButtonRole>(role));
        button->setAccessibleName(label);
        pressable.append(button);
    }
    if (!pressable.isEmpty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(pressable.first()));
    }
    question_ = box;
    const QPointer<QMessageBox> guard(box);
    box->open();
    co_await qCoro(box, &QMessageBox::finished);
    if (guard.isNull()) {
        co_return -1;
    }
    const int index = static_cast<int>(pressable.indexOf(box->clickedButton()));
    box->deleteLater();
    if (self && question_ == box) {
        question_ = nullptr; // answered: a question that follows may open
    }
    if (!self) {
        co_return -1;
    }
    co_return index;
}

bool SetupScreen::confirmLeave()
{
    if (leaving_ || !hasUnsavedChanges()) {
        return true;
    }
    if (!question_) {
        askBeforeLeaving();
    }
    return false;
}

bool SetupScreen::confirmQuit(std::function<void()> quitAgain)
{
    if (quitting_ || leaving_ || !hasUnsavedChanges()) {
        return true;
    }
    if (!question_) {
        askBeforeQuitting(std::move(quitAgain));
    }
    return false;
}

QCoro::Task<bool> SetupScreen::settleUnsavedChanges(QString text)
{
    QPointer<SetupScreen> self(this);
    QList<QPair<QString, int>> buttons;
    buttons.append({tr("Save"), QMessageBox::AcceptRole});
    buttons.append({tr("Discard"), QMessageBox::DestructiveRole});
    buttons.append({tr("Cancel"), QMessageBox::RejectRole});
    const QString title = tr("Unsaved changes");
    const int answer = co_await ask(title, text, std::move(buttons));
    if (!self || answer < 0 || answer == 2) {
        co_return false; // cancelled: the screen stays with every change
    }
    if (answer == 0) {
        const bool stored = co_await _saveSettings();
        if (!self || !stored) {
            co_return false; // not stored: the screen stays and says why
        }
    }
    co_return true;
}

QCoro::Task<void> SetupScreen::askBeforeLeaving()
{
    QPointer<SetupScreen> self(this);
    const QString text =
        tr("The setup has changes that are not saved. Save them before going back?");
    const bool go = co_await settleUnsavedChanges(text);
    if (!self || !go) {
        co_return;
    }
    leaving_ = true;
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->pop();
    }
}

QCoro::Task<void> SetupScreen::askBeforeQuitting(std::function<void()> quitAgain)
{
    QPointer<SetupScreen> self(this);
    const QString text = tr("The setup has changes that are not saved. Save them before quitting?");
    const bool go = co_await settleUnsavedChanges(text);
    if (!self || !go || !quitAgain) {
        co_return;
    }
    // Quitting may still be refused (uploads pending): then the screen asks again next time.
    quitting_ = true;
    quitAgain();
    if (self) {
        quitting_ = false;
    }
}

} // namespace lumora
