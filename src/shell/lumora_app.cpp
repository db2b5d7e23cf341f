#include "shell/lumora_app.h"

#include "shell/first_frame.h"
#include "shell/home_screen.h"
#include "shell/language_choice.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace lumora {

namespace {

// The controller may be in the middle of an operation when the application goes;
// runDetached() holds a reference until that ends, and the last holder deletes it
// from the event loop rather than from inside one of its own signals.
std::shared_ptr<AppController> makeController(AppController::Dependencies dependencies)
{
    return std::shared_ptr<AppController>(new AppController(std::move(dependencies)),
                                          [](AppController* controller) { controller->deleteLater(); });
}

QLocale localeFor(const QString& languageCode)
{
    return languageCode == QLatin1String("en") ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::German, QLocale::Germany);
}

} // namespace

LumoraApp::LumoraApp(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , controller_(makeController(options_.dependencies))
    , toolkitTranslator_(std::make_unique<QTranslator>())
{
    if (!options_.preferredLanguages) {
        options_.preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    }
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        theme::apply(*application);
    }

    window_ = std::make_unique<MainWindow>();
    window_->rememberGeometry(options_.dependencies.platform.preferences);
    // The language is in effect before the first page draws its texts.
    languageCode_ = chooseLanguage(languageOverride_, options_.preferredLanguages());
    QLocale::setDefault(localeFor(languageCode_));
    window_->setLocale(localeFor(languageCode_));
    lookupAppLocalizations(languageCode_).install();

    homeScreen_ = new HomeScreen(controller_, options_.folderDialog);
    navigator_ = new Navigator(homeScreen_, window_.get());
    window_->setCentralWidget(navigator_);
    QPointer<HomeScreen> home(homeScreen_);
    window_->setCloseGuard([home] { return home.isNull() || home->confirmClose(); });
    applyLanguage();
    // Pages switch the language by storing it: the application follows the settings.
    connect(homeScreen_, &HomeScreen::settingsLoaded, this, [this] { followSavedLanguage(true); });
    connect(controller_.get(), &AppController::settingsSaved, this, [this] { followSavedLanguage(false); });
    desktop_ = std::make_unique<DesktopShell>(options_.desktop, window_.get(), homeScreen_,
                                              options_.dependencies.platform);
    // The loading view has no toolkit texts, and loading reads the stores: both wait
    // until the window is on screen.
    afterFirstFrame(window_.get(), this, [this, home] {
        toolkitTextsWanted_ = true;
        updateToolkitTranslations();
        if (home) {
            home->start();
        }
    });
}

LumoraApp::~LumoraApp()
{
    desktop_.reset();
    window_.reset();
    controller_->dispose();
    if (translatorInstalled_) {
        QCoreApplication::removeTranslator(toolkitTranslator_.get());
    }
}

void LumoraApp::show()
{
    window_->show();
}

bool LumoraApp::toolkitTranslationsInstalled() const
{
    return translatorInstalled_;
}

void LumoraApp::followSavedLanguage(bool always)
{
    const std::optional<QString>& saved = controller_->settings().languageCode;
    if (!saved.has_value() || saved->isEmpty() || (!always && saved == languageOverride_)) {
        return;
    }
    _setLocale(*saved);
}

void LumoraApp::_setLocale(const QString& languageCode)
{
    languageOverride_ = languageCode;
    toolkitTextsWanted_ = true;
    applyLanguage();
}

void LumoraApp::applyLanguage()
{
    languageCode_ = chooseLanguage(languageOverride_, options_.preferredLanguages());
    const QLocale locale = localeFor(languageCode_);
    QLocale::setDefault(locale);
    window_->setLocale(locale);
    lookupAppLocalizations(languageCode_).install();
    updateToolkitTranslations();
    // Qt tells the widgets itself only when its translator set changes, and then from
    // the event loop; a switch that keeps the toolkit's texts (before the first frame,
    // or where qtbase_de is missing) changes none. So every window hears of each switch
    // at once, the same way.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
}

void LumoraApp::updateToolkitTranslations()
{
    if (!toolkitTextsWanted_) {
        return;
    }
    const bool german = languageCode_ == QLatin1String("de");
    if (german && !translatorInstalled_) {
        if (toolkitTranslator_->isEmpty()) {
            static_cast<void>(toolkitTranslator_->load(localeFor(languageCode_), QStringLiteral("qtbase"), QStringLiteral("_"),
                                                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        }
        translatorInstalled_ = !toolkitTranslator_->isEmpty()
            && QCoreApplication::installTranslator(toolkitTranslator_.get());
    } else if (!german && translatorInstalled_) {
        QCoreApplication::removeTranslator(toolkitTranslator_.get());
        translatorInstalled_ = false;
    }
}

} // namespace lumora
