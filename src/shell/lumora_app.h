#pragma once
// The application root and composition root: builds the controller (and with it the
// one service client) from the dependencies it is given, the window with its theme,
// its two languages and the home page, and hands each what it uses. It holds the
// language override (absent at start).
//
// Language in effect: the override if set, else the user's preferred languages in
// order; the first that is German or English (any region), else German.
//
// _setLocale(code) stores the override and switches the running application at once:
// the window's locale (dates and numbers), the catalogue of our texts (its translator,
// so AppLocalizations::of() answers the new catalogue), the toolkit's own German texts (qtbase_de.qm, installed only
// while German is in effect), and QEvent::LanguageChange to every window, on which
// each open page retranslates itself. Nothing closes and no page is rebuilt. It runs
// when the controller's settings are loaded or saved with a language code: pages
// switch the language by storing it, and need no way back to this object.
//
// Start-up shows the window first: the toolkit's German texts are loaded, and the
// home screen starts loading the settings, once the first frame is on screen (at
// once from the event loop when the window is never shown, as in tests).

#include "app/app_controller.h"
#include "shell/desktop_shell.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTranslator;

namespace lumora {

class FolderDialog;
class HomeScreen;
class MainWindow;
class Navigator;

class LumoraApp final : public QObject {
    Q_OBJECT
public:
    struct Options {
        AppController::Dependencies dependencies;
        std::shared_ptr<FolderDialog> folderDialog;
        // The user's preferred languages, most preferred first. Unset: the
        // operating system's list (QLocale::uiLanguages()).
        std::function<QStringList()> preferredLanguages;
        // The tray and closing into it (see desktop_shell.h).
        DesktopShell::Options desktop;
    };

    explicit LumoraApp(Options options, QObject* parent = nullptr);
    ~LumoraApp() override;

    void show();

    MainWindow* window() const { return window_.get(); }
    Navigator* navigator() const { return navigator_; }
    HomeScreen* homeScreen() const { return homeScreen_; }
    DesktopShell* desktop() const { return desktop_.get(); }
    const std::shared_ptr<AppController>& controller() const { return controller_; }

    const std::optional<QString>& languageOverride() const { return languageOverride_; }
    // "de" or "en": the language in effect.
    QString languageCode() const { return languageCode_; }
    // Whether the toolkit's own German texts are installed.
    bool toolkitTranslationsInstalled() const;

    // Sets the language override and switches the running application to it.
    void _setLocale(const QString& languageCode);

private:
    // Switches to the language code in the controller's settings, if one is saved.
    // `always`: also when it is the override already (the settings were just loaded).
    void followSavedLanguage(bool always);
    void applyLanguage();
    // Installs or removes the toolkit's German texts to match the language in effect.
    void updateToolkitTranslations();

    Options options_;
    std::shared_ptr<AppController> controller_;
    std::optional<QString> languageOverride_;
    QString languageCode_;
    std::unique_ptr<QTranslator> toolkitTranslator_;
    bool translatorInstalled_ = false;
    // False until the first frame is on screen (or a language is chosen).
    bool toolkitTextsWanted_ = false;
    std::unique_ptr<MainWindow> window_;
    Navigator* navigator_ = nullptr;
    HomeScreen* homeScreen_ = nullptr;
    std::unique_ptr<DesktopShell> desktop_;
};

} // namespace lumora
