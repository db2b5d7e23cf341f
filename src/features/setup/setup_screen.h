#pragma once
// The form in which the user configures the uploader: watch folder, file types, API
// key, and the target event and album picked from the catalogue that the screen loads
// through the controller. It reads the controller's settings once, when it is
// created, keeps a working copy of every value and stores them all at once through
// the controller's saveSettings() when "Save settings" is pressed.
//
// Results that arrive after the screen is gone (events, a save, the folder dialog)
// are not applied; a save still completes in the controller.
//
// Questions guard against losing something: saving a key that differs from the saved
// one first checks it against the service (as "Load events" does) and asks before a
// rejected or unchecked key is stored or the chosen event is replaced; Back with
// unsaved changes asks Save / Discard / Cancel (confirmLeave()), and so does quitting
// the application (confirmQuit()).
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
#include <QMessageBox>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QTimer;

namespace lumora {

class AppController;class SwitchButton;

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
    // The error line's text without its "Error: " label, in the language in effect.
    std::optional<QString> errorText() const;
    const QList<LumoraEvent>& events() const { return events_; }
    const QString& selectedEventId() const { return selectedEventId_; }
    const std::optional<QString>& selectedAlbumId() const { return selectedAlbumId_; }
    const std::optional<QString>& watchFolder() const { return watchFolder_; }

    // The controls, for the page that hosts the screen and for tests.
    QLabel* heading() const { return heading_; }
    QFrame* folderBox() const { return folderBox_; }
    QLabel* folderText() const { return folderText_; }
    QPushButton* chooseFolderButton() const { return chooseFolderButton_; }
    SwitchButton* subfoldersSwitch() const { return subfoldersSwitch_; }
    SwitchButton* missedFilesSwitch() const { return missedFilesSwitch_; }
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
    static QString _friendlyFetchEventsError(const std::exception_ptr& failure);
    // The error text inside a failing reply's body ("error", else "message", else the body).
    static QString _extractApiError(const ReplyBody& body);
    // A field label: `text` in semi-bold (weight 600).
    static QLabel* _fieldLabel(const QString& text, QWidget* parent);

    // The operations behind the buttons. Each catches its own failures.
    QCoro::Task<void> _fetchEvents();
    // True once the form is stored; false when storing failed or the user did not
    // want to save a key the service rejected.
    QCoro::Task<bool> _saveSettings();
    QCoro::Task<void> _chooseFolder();

    // True when the form differs from the controller's settings in anything it stores.
    bool hasUnsavedChanges() const;
    // Called on Back: true when the screen may go now. With unsaved changes it asks
    // Save / Discard / Cancel instead, returns false, and goes back itself once the
    // answer allows it.
    bool confirmLeave();
    // Called when the application is about to quit: true when it may. With unsaved
    // changes it asks Save / Discard / Cancel instead, returns false, and calls
    // `quitAgain` once the answer allows quitting.
    bool confirmQuit(std::function<void()> quitAgain);
    // The question shown now (rejected key, unsaved changes), or nullptr.
    QMessageBox* openQuestion() const { return question_; }

    // The first loaded event whose linkId is the selected event id (trimmed).
    std::optional<LumoraEvent> _selectedEvent() const;

Q_SIGNALS:
    void eventsLoaded();
    void loadFailed(const QString& message);
    void saved();
    void saveFailed(const QString& message);
    // The user chose not to save (a rejected or unchecked key, a replaced event).
    void saveCancelled();
    // An event request ended, whatever its outcome.
    void loadEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void fitFolderRow();
    void _applySettings(const AppSettings& settings);
    void _loadEventsOnStart();
    void applyLoadedEvents(QList<LumoraEvent> loaded);
    void setLoading(bool loading);
    void redrawEventLists();
    void advanceSpinner();
    void onEventChosen(int index);
    void onAlbumChosen(int index);
    void onKeyEdited();
    // The key "Load events" and "Save settings" use: the field, trimmed, else the saved key.
    QString effectiveKey() const;
    // The record "Save settings" stores, built from the form.
    AppSettings formSettings() const;
    // Asks `text` with the given buttons (the first is the default) in a window-modal
    // box; completes with the index of the button pressed, or -1 when the box closed
    // otherwise or the screen went away meanwhile.
    QCoro::Task<int> ask(QString title, QString text, QList<QPair<QString, int>> buttons);
    QCoro::Task<void> askBeforeLeaving();
    QCoro::Task<void> askBeforeQuitting(std::function<void()> quitAgain);
    // Asks Save / Discard / Cancel about unsaved changes; completes with true once
    // the screen may go (saved or discarded).
    QCoro::Task<bool> settleUnsavedChanges(QString text);
    // Before a key that differs from the saved one is stored: loads the catalogue
    // for it and asks when the key was rejected or could not be checked, or when the
    // chosen event is not among its events. False: the user did not want to save.
    QCoro::Task<bool> checkNewKey(QString key);
    // The steps of _saveSettings before it stores: checkNewKey for a key that is new
    // and not yet checked, and the question about a key the service rejected when
    // loading events. False: do not save (the user said no, or the screen went).
    QCoro::Task<bool> confirmNewKey(QString newKey);
    QCoro::Task<bool> confirmRejectedKey(QString key);
    // After a save: the key as stored, the notices that no longer hold, "Settings saved".
    void showSaved(const std::optional<QString>& key, const AppController& controller);
    // The title of the event `linkId` as last seen (the loaded list, else the titles
    // kept with the settings); empty when unknown.
    QString knownEventTitle(const QString& linkId) const;
    void moveFocusAfterLoad(bool buttonHadFocus, bool rejected);

    std::shared_ptr<AppController> controller_;
    SetupServices services_;

    std::optional<QString> watchFolder_;
    QString selectedEventId_;
    std::optional<QString> selectedAlbumId_;
    std::optional<QString> languageCode_;
    bool loading_ = false;
    // What the error line says, kept as the fact and worded at each redraw. A later
    // successful save takes back a failed save's notice (and only that one).
    struct Notice {
        enum class Fact { eventsNotLoaded, notSaved, keyNotStored, folderDialogFailed };
        Fact fact = Fact::eventsNotLoaded;
        AppError error; // eventsNotLoaded, notSaved, folderDialogFailed
    };
    std::optional<Notice> notice_;
    // The key that the event list and the event and album choices belong to.
    QString choicesKey_;
    // The last key the service accepted at "Load events" (or the saved key at start).
    QString checkedKey_;
    // The key of the last "Load events" and whether the service rejected it (invalid
    // or disabled) with `rejection` as its message; cleared once the user chose to
    // save that key anyway.
    QString lastLoadKey_;
    std::optional<AppError> rejection_;
    QPointer<QMessageBox> question_;
    bool leaving_ = false;
    bool quitting_ = false;
    QList<LumoraEvent> events_;
    int spinnerAngle_ = 0;

    QScrollArea* scrollArea_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QBoxLayout* folderRow_ = nullptr;
    QWidget* chooseFolderRow_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QFrame* folderBox_ = nullptr;
    QLabel* folderText_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    SwitchButton* subfoldersSwitch_ = nullptr;
    SwitchButton* missedFilesSwitch_ = nullptr;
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
