#pragma once
// The form in which the user configures the uploader: watch folder, file types, API
// key, and the target event and album picked from the catalogue that the screen loads
// with its own service client. It reads the controller's settings once, when it is
// created, keeps a working copy of every value and stores them all at once through
// the controller's saveSettings() when "Save settings" is pressed.
//
// Results that arrive after the screen is gone (events, a save, the folder dialog)
// are not applied; a save still completes in the controller.
//
// Every text is drawn in the language in effect; redraw() draws them again after a
// language change. eventsLoaded()/loadFailed() fire when an event request ends, saved()
// after a save completed, for whoever waits on them (the tests).

#include "core/settings/app_settings.h"
#include "core/uploader/lumora_models.h"
#include "core/uploader/service_error.h"
#include "features/setup/setup_services.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace lumora {

class AppController;
class AppLocalizations;
class SwitchButton;

class SetupScreen : public QWidget {
    Q_OBJECT
public:
    // Space kept after the last field so that every field scrolls clear of the bar.
    static constexpr int kBottomClearance = 96;
    static constexpr int kFolderBoxRadius = 18;

    SetupScreen(std::shared_ptr<AppController> controller, SetupServices services, QWidget* parent = nullptr);
    ~SetupScreen() override;

    // Draws every text and value again from the screen's state.
    void redraw();

    // The screen's state, as the form shows it.
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const QList<LumoraEvent>& events() const { return events_; }
    const QString& selectedEventId() const { return selectedEventId_; }
    const std::optional<QString>& selectedAlbumId() const { return selectedAlbumId_; }
    const std::optional<QString>& watchFolder() const { return watchFolder_; }

    // The controls, for the page that hosts the screen and for tests.
    QLabel* heading() const { return heading_; }
    QLabel* folderText() const { return folderText_; }
    QPushButton* chooseFolderButton() const { return chooseFolderButton_; }
    SwitchButton* subfoldersSwitch() const { return subfoldersSwitch_; }
    QCheckBox* photosBox() const { return photosBox_; }
    QCheckBox* videosBox() const { return videosBox_; }
    QLineEdit* apiKeyField() const { return apiKeyField_; }
    QPushButton* loadEventsButton() const { return loadEventsButton_; }
    QComboBox* eventList() const { return eventList_; }
    QComboBox* albumList() const { return albumList_; }
    QLabel* errorLine() const { return errorLine_; }
    QPushButton* saveButton() const { return saveButton_; }
    QScrollArea* scrollArea() const { return scrollArea_; }

    // The message shown for a failed event request, in the given language.
    static QString _friendlyFetchEventsError(const std::exception_ptr& failure, const AppLocalizations& l10n);
    // The error text inside a failing reply's body ("error", else "message", else the body).
    static QString _extractApiError(const ReplyBody& body);
    // A field label: `text` in semi-bold (weight 600).
    static QLabel* _fieldLabel(const QString& text, QWidget* parent);

    // The operations behind the buttons. Each catches its own failures.
    QCoro::Task<void> _fetchEvents();
    QCoro::Task<void> _saveSettings();
    QCoro::Task<void> _chooseFolder();

    // The first loaded event whose linkId is the selected event id (trimmed).
    std::optional<LumoraEvent> _selectedEvent() const;

Q_SIGNALS:
    void eventsLoaded();
    void loadFailed(const QString& message);
    void saved();
    void saveFailed(const QString& message);

private:
    void buildForm();
    void _applySettings(const AppSettings& settings);
    void _loadEventsOnStart();
    void applyLoadedEvents(QList<LumoraEvent> loaded);
    void setLoading(bool loading);
    void redrawEventLists();
    void advanceSpinner();
    void onEventChosen(int index);
    void onAlbumChosen(int index);

    std::shared_ptr<AppController> controller_;
    SetupServices services_;
    // Shared with a running request, so a request outlives a closed screen and ends
    // (instead of being abandoned mid-flight with its coroutine never resumed).
    std::shared_ptr<LumoraApiClient> client_;

    std::optional<QString> watchFolder_;
    QString selectedEventId_;
    std::optional<QString> selectedAlbumId_;
    std::optional<QString> languageCode_;
    bool loading_ = false;
    std::optional<QString> errorText_;
    QList<LumoraEvent> events_;
    int spinnerAngle_ = 0;

    QScrollArea* scrollArea_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QLabel* folderText_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    SwitchButton* subfoldersSwitch_ = nullptr;
    QCheckBox* photosBox_ = nullptr;
    QCheckBox* videosBox_ = nullptr;
    QLabel* apiKeyLabel_ = nullptr;
    QLineEdit* apiKeyField_ = nullptr;
    QPushButton* loadEventsButton_ = nullptr;
    QTimer* spinnerTimer_ = nullptr;
    QLabel* eventLabel_ = nullptr;
    QComboBox* eventList_ = nullptr;
    QLabel* albumLabel_ = nullptr;
    QComboBox* albumList_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace lumora
