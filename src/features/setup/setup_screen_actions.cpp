// The setup screen's operations: loading the catalogue, saving the form, choosing the
// folder, and the messages for a failed catalogue request. Each is started from a
// button without being awaited, so each catches its own failures, and each checks
// after every suspension that the screen still exists before touching it.

#include "features/setup/setup_screen.h"

#include "app/app_controller.h"
#include "features/setup/switch_button.h"
#include "features/setup/transient_notice.h"
#include "l10n/app_localizations.h"
#include "platform/error.h"
#include "platform/folder_dialog.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>

namespace lumora {

QCoro::Task<void> SetupScreen::_fetchEvents()
{
    if (loading_) {
        co_return; // the request that runs (also the one started on opening) answers
    }
    QString key = apiKeyField_->text().trimmed();
    if (key.isEmpty()) {
        key = controller_->settings().apiKey.value_or(QString());
    }
    if (key.isEmpty()) {
        co_return;
    }
    setLoading(true);
    errorText_.reset();
    redraw();

    QPointer<SetupScreen> self(this);
    const std::shared_ptr<LumoraApiClient> client = client_;
    std::optional<QList<LumoraEvent>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await client->fetchEventsAndAlbums(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    std::optional<QString> message;
    if (loaded.has_value()) {
        // The status screen names the event and album by these titles.
        controller_->rememberCatalogue(*loaded);
        applyLoadedEvents(std::move(*loaded));
    } else {
        message = _friendlyFetchEventsError(failure, AppLocalizations::of(this));
        errorText_ = message;
    }
    setLoading(false);
    redraw();
    if (message.has_value()) {
        Q_EMIT loadFailed(*message);
    } else {
        Q_EMIT eventsLoaded();
    }
}

QCoro::Task<void> SetupScreen::_saveSettings()
{
    const QString typed = apiKeyField_->text().trimmed();
    // A blank field never removes a saved key.
    const std::optional<QString> key = typed.isEmpty() ? controller_->settings().apiKey : typed;

    AppSettings settings;
    settings.watchFolder = watchFolder_;
    settings.includeSubfolders = subfoldersSwitch_->isChecked();
    settings.includePhotos = photosBox_->isChecked();
    settings.includeVideos = videosBox_->isChecked();
    settings.apiKey = key;
    settings.linkId = selectedEventId_.trimmed();
    settings.albumId = selectedAlbumId_;
    settings.languageCode = languageCode_;

    QPointer<SetupScreen> self(this);
    // Held here so the save completes even when the screen (or the home screen) goes.
    const std::shared_ptr<AppController> controller = controller_;
    std::exception_ptr failure;
    try {
        co_await controller->saveSettings(std::move(settings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(this);
    if (failure) {
        // Not stored: say so, and keep every value of the form for another try.
        const QString message = tr2(l10n, QStringLiteral("Settings could not be saved: "),
                                    QStringLiteral("Einstellungen konnten nicht gespeichert werden: "))
            + lumora::errorText(failure);
        errorText_ = message;
        redraw();
        Q_EMIT saveFailed(message);
        co_return;
    }
    apiKeyField_->setText(key.value_or(QString()));
    const QString keyNotStored = tr2(l10n,
                                     QStringLiteral("The API key could not be stored in the system keyring. "
                                                    "It is kept only until the app is closed."),
                                     QStringLiteral("Der API-Schlüssel konnte nicht im Schlüsselbund des Systems "
                                                    "gespeichert werden. Er bleibt nur erhalten, bis die App "
                                                    "geschlossen wird."));
    if (key && !key->isEmpty() && !controller->apiKeyStoredSecurely()) {
        // The keyring refused the key: it works for this run only, and the user must know.
        errorText_ = keyNotStored;
        redraw();
    } else if (errorText_ == keyNotStored) {
        errorText_.reset();
        redraw();
    }
    TransientNotice::showIn(this, tr2(l10n, QStringLiteral("Settings saved"), QStringLiteral("Einstellungen gespeichert")));
    Q_EMIT saved();
}

QCoro::Task<void> SetupScreen::_chooseFolder()
{
    QPointer<SetupScreen> self(this);
    const std::shared_ptr<FolderDialog> dialog = services_.folderDialog;
    std::optional<QString> chosen;
    std::optional<QString> failure;
    try {
        if (!dialog) {
            throw Error(QStringLiteral("No folder dialog is available."));
        }
        // The same title in both languages.
        chosen = co_await dialog->chooseFolder(QStringLiteral("Select watch folder"));
    } catch (...) {
        failure = lumora::errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure.has_value()) {
        errorText_ = QStringLiteral("Folder selection failed: ") + *failure;
    } else if (chosen.has_value() && !chosen->isEmpty()) {
        watchFolder_ = *chosen;
        errorText_.reset();
    } else {
        co_return; // cancelled: nothing changes
    }
    redraw();
}

QString SetupScreen::_friendlyFetchEventsError(const std::exception_ptr& failure, const AppLocalizations& l10n)
{
    const QString couldNotLoad = tr2(l10n, QStringLiteral("Could not load events. Please check your input."),
                                     QStringLiteral("Events konnten nicht geladen werden. Bitte Eingaben prüfen."));
    if (!failure) {
        return couldNotLoad;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceError& error) {
        switch (error.kind()) {
        case ServiceErrorKind::badStatus: {
            const int status = error.statusCode().value_or(0);
            if (status == 400) {
                return tr2(l10n, QStringLiteral("Missing API key. Please enter your API key."),
                           QStringLiteral("API-Schlüssel fehlt. Bitte API-Schlüssel eintragen."));
            }
            if (status == 401 || status == 403) {
                if (_extractApiError(error.body()).toLower().contains(QLatin1String("disabled"))) {
                    return tr2(l10n, QStringLiteral("The API key is disabled."),
                               QStringLiteral("Der API-Schlüssel ist deaktiviert."));
                }
                return tr2(l10n, QStringLiteral("Invalid API key. Please check your key."),
                           QStringLiteral("Ungültiger API-Schlüssel. Bitte prüfen."));
            }
            if (status == 429) {
                return tr2(l10n, QStringLiteral("Too many requests. Please wait and try again."),
                           QStringLiteral("Zu viele Anfragen. Bitte kurz warten und erneut versuchen."));
            }
            if (status >= 500) {
                return tr2(l10n, QStringLiteral("Lumora server error. Please try again later."),
                           QStringLiteral("Serverfehler bei Lumora. Bitte später erneut versuchen."));
            }
            return couldNotLoad;
        }
        case ServiceErrorKind::connectionFailed:
        case ServiceErrorKind::connectTimedOut:
            return tr2(l10n, QStringLiteral("Could not reach the API. Please check your internet connection."),
                       QStringLiteral("Keine Verbindung zur API. Bitte Internetverbindung prüfen."));
        case ServiceErrorKind::other:
            return couldNotLoad;
        }
        return couldNotLoad;
    } catch (...) {
        return couldNotLoad;
    }
}

QString SetupScreen::_extractApiError(const ReplyBody& body)
{
    if (const auto* text = std::get_if<QString>(&body)) {
        return *text;
    }
    const auto* json = std::get_if<QJsonValue>(&body);
    if (json == nullptr) {
        return {};
    }
    QJsonValue taken = *json;
    if (json->isObject()) {
        const QJsonObject object = json->toObject();
        taken = object.value(QLatin1String("error"));
        if (taken.isUndefined() || taken.isNull()) {
            taken = object.value(QLatin1String("message"));
        }
    }
    if (taken.isUndefined() || taken.isNull()) {
        return {};
    }
    return jsonValueText(taken);
}

} // namespace lumora
