// The setup screen's operations: loading the catalogue, saving the form, choosing the
// folder, and the messages for a failed catalogue request. Each is started from a
// button without being awaited, so each catches its own failures, and each checks
// after every suspension that the screen still exists before touching it. The
// questions asked before saving a new key or dropping changes are in
// setup_screen_questions.cpp.

#include "features/setup/setup_screen.h"

#include "app/app_controller.h"
#include "app/target_titles.h"
#include "ui/switch_button.h"
#include "features/setup/transient_notice.h"
#include "features/status/error_texts.h"
#include "ui/l10n/app_localizations.h"
#include "core/error.h"
#include "platform/folder_dialog.h"

#include <QCoroSignal>
#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStandardPaths>

namespace lumora {

namespace {

// The service turned the key down (invalid or disabled), as opposed to failing otherwise.
bool isKeyRejection(const AppError& error)
{
    return error.kind == ErrorKind::apiKeyRejected || error.kind == ErrorKind::apiKeyDisabled;
}

} // namespace

QCoro::Task<void> SetupScreen::_fetchEvents()
{
    if (loading_) {
        co_return; // the request that runs (also the one started on opening) answers
    }
    const QString key = effectiveKey();
    if (key.isEmpty()) {
        co_return;
    }
    // Disabled while loading, the button hands its focus on; it comes back after.
    const bool buttonHadFocus = loadEventsButton_->hasFocus();
    setLoading(true);
    notice_.reset();
    redraw();

    QPointer<SetupScreen> self(this);
    const std::shared_ptr<AppController> controller = controller_;
    std::optional<QList<LumoraEvent>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await controller->fetchCatalogue(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    std::optional<QString> message;
    lastLoadKey_ = key;
    rejection_.reset();
    if (loaded.has_value()) {
        // A list for a key the user replaced meanwhile is not applied.
        if (effectiveKey() == key) {
            // The status screen names the event and album by these titles, also after
            // the next start.
            const AppSettings& current = controller_->settings();
            TargetTitles(controller_->preferences())
                .keep(current.linkId.value_or(QString()), current.albumId, *loaded);
            controller_->rememberCatalogue(*loaded);
            applyLoadedEvents(std::move(*loaded));
            choicesKey_ = key;
            checkedKey_ = key;
        }
    } else {
        const AppError error = errorValue(failure);
        message = localizedError(error, ErrorContext::loadingEvents);
        notice_ = Notice{Notice::Fact::eventsNotLoaded, error};
        if (isKeyRejection(error)) {
            rejection_ = error;
        }
    }
    setLoading(false);
    redraw();
    moveFocusAfterLoad(buttonHadFocus, rejection_.has_value());
    if (message.has_value()) {
        Q_EMIT loadFailed(*message);
    } else {
        Q_EMIT eventsLoaded();
    }
    Q_EMIT loadEnded();
}

void SetupScreen::moveFocusAfterLoad(bool buttonHadFocus, bool rejected)
{
    if (rejected) {
        apiKeyField_->setFocus(); // the key is what needs mending
    } else if (buttonHadFocus) {
        loadEventsButton_->setFocus();
    }
}

AppSettings SetupScreen::formSettings() const
{
    const QString typed = apiKeyField_->text().trimmed();
    AppSettings settings;
    settings.watchFolder = watchFolder_;
    settings.includeSubfolders = subfoldersSwitch_->isChecked();
    settings.includePhotos = photosBox_->isChecked();
    settings.includeVideos = videosBox_->isChecked();
    settings.uploadMissedFiles = missedFilesSwitch_->isChecked();
    // A blank field never removes a saved key.
    settings.apiKey = typed.isEmpty() ? controller_->settings().apiKey : typed;
    settings.linkId = selectedEventId_.trimmed();
    settings.albumId = selectedAlbumId_;
    settings.languageCode = languageCode_;
    return settings;
}

bool SetupScreen::hasUnsavedChanges() const
{
    // Compared as stored: an empty text and an absent one are the same once saved.
    const auto stored = [](const std::optional<QString>& text) { return text.value_or(QString()); };
    const AppSettings form = formSettings();
    const AppSettings& current = controller_->settings();
    return stored(form.watchFolder) != stored(current.watchFolder)
        || form.includeSubfolders != current.includeSubfolders || form.includePhotos != current.includePhotos
        || form.includeVideos != current.includeVideos || form.uploadMissedFiles != current.uploadMissedFiles || stored(form.apiKey) != stored(current.apiKey)
        || stored(form.linkId) != stored(current.linkId) || stored(form.albumId) != stored(current.albumId);
}

QCoro::Task<bool> SetupScreen::_saveSettings()
{
    QPointer<SetupScreen> self(this);
    // Each question may change the form (a check applies the key's events, the user
    // goes on typing): it is read afresh after each.
    const QString newKey = formSettings().apiKey.value_or(QString());
    const bool keyAccepted = co_await confirmNewKey(newKey);
    if (!self || !keyAccepted) {
        co_return false;
    }
    const QString keyNow = formSettings().apiKey.value_or(QString());
    const bool rejectionAccepted = co_await confirmRejectedKey(keyNow);
    if (!self || !rejectionAccepted) {
        co_return false;
    }
    AppSettings settings = formSettings();
    const std::optional<QString> key = settings.apiKey;
    const QString savedLinkId = settings.linkId.value_or(QString());
    const std::optional<QString> savedAlbumId = settings.albumId;

    // Held here so the save completes even when the screen (or the home screen) goes.
    const std::shared_ptr<AppController> controller = controller_;
    std::exception_ptr failure;
    try {
        co_await controller->saveSettings(std::move(settings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return !failure;
    }
    if (failure) {
        // Not stored: say so, and keep every value of the form for another try.
        notice_ = Notice{Notice::Fact::notSaved, errorValue(failure)};
        redraw();
        Q_EMIT saveFailed(errorText().value_or(QString()));
        co_return false;
    }
    TargetTitles(controller->preferences()).keep(savedLinkId, savedAlbumId, events_);
    showSaved(key, *controller);
    co_return true;
}

QCoro::Task<bool> SetupScreen::confirmNewKey(QString newKey)
{
    if (newKey.isEmpty() || newKey == controller_->settings().apiKey.value_or(QString()) || newKey == checkedKey_) {
        co_return true;
    }
    if (question_) {
        co_return false; // already asking
    }
    QPointer<SetupScreen> checking(this);
    const bool go = co_await checkNewKey(newKey);
    if (!checking) {
        co_return false;
    }
    if (!go) {
        Q_EMIT saveCancelled();
    }
    co_return go;
}

QCoro::Task<bool> SetupScreen::confirmRejectedKey(QString key)
{
    if (!rejection_ || key != lastLoadKey_) {
        co_return true;
    }
    if (question_) {
        co_return false; // already asking
    }
    QPointer<SetupScreen> asking(this);
    // Built before the co_await: g++ 12 cannot hold a braced list across one.
    QList<QPair<QString, int>> buttons;
    buttons.append({tr("Cancel"), QMessageBox::RejectRole});
    buttons.append({tr("Save anyway"), QMessageBox::AcceptRole});
    const QString title = tr("API key rejected");
    const QString text = tr("The service rejected this API key when loading events: %1\n"
                            "Save the settings anyway?")
                             .arg(localizedError(*rejection_, ErrorContext::loadingEvents));
    const int answer = co_await ask(title, text, std::move(buttons));
    if (!asking) {
        co_return false;
    }
    if (answer != 1) {
        Q_EMIT saveCancelled();
        co_return false;
    }
    rejection_.reset(); // asked once for this key
    co_return true;
}

void SetupScreen::showSaved(const std::optional<QString>& key, const AppController& controller)
{
    if (notice_ && notice_->fact == Notice::Fact::notSaved) {
        notice_.reset(); // stored now: the failure of an earlier try no longer holds
    }
    apiKeyField_->setText(key.value_or(QString()));
    if (key && !key->isEmpty() && !controller.apiKeyStoredSecurely()) {
        // The keyring refused the key: it works for this run only, and the user must know.
        notice_ = Notice{Notice::Fact::keyNotStored, {}};
    } else if (notice_ && notice_->fact == Notice::Fact::keyNotStored) {
        notice_.reset();
    }
    redraw();
    // Above the Save button, which the user may want to press again at once.
    TransientNotice::showIn(this, tr("Settings saved"), TransientNotice::kDefaultDuration, saveButton_);
    Q_EMIT saved();
}

QCoro::Task<void> SetupScreen::_chooseFolder()
{
    QPointer<SetupScreen> self(this);
    const std::shared_ptr<FolderDialog> dialog = services_.folderDialog;
    std::optional<QString> chosen;
    std::optional<std::exception_ptr> failure;
    try {
        if (!dialog) {
            throw Error(QStringLiteral("No folder dialog is available."));
        }
        // Where the user most likely keeps the pictures: the folder watched now, else
        // the Pictures folder (never the working directory the app was started in).
        const QString start = watchFolder_.has_value() && !watchFolder_->isEmpty()
            ? *watchFolder_
            : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        const QString title = tr("Select watch folder"); // the same in both languages
        chosen = co_await dialog->chooseFolderIn(title, start);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure.has_value()) {
        notice_ = Notice{Notice::Fact::folderDialogFailed, errorValue(*failure)};
    } else if (chosen.has_value() && !chosen->isEmpty()) {
        watchFolder_ = *chosen;
        notice_.reset();
    } else {
        co_return; // cancelled: nothing changes
    }
    redraw();
}

QString SetupScreen::_friendlyFetchEventsError(const std::exception_ptr& failure)
{
    return localizedError(errorValue(failure), ErrorContext::loadingEvents);
}

QString SetupScreen::_extractApiError(const ReplyBody& body)
{
    return replyErrorText(body);
}

} // namespace lumora
