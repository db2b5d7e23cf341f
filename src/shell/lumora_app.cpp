#include "shell/lumora_app.h"

#include "shell/first_frame.h"
#include "shell/home_screen.h"
#include "shell/language_choice.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace lumora {

namespace {

QLocale localeFor(const QString& languageCode)
{
    return languageCode == QLatin1String("en") ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::German, QLocale::Germany);
}

} // namespace

LumoraApp::LumoraApp(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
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

    homeScreen_ = new HomeScreen(options_.dependencies, options_.folderDialog, onLocaleChanged());
    navigator_ = new Navigator(homeScreen_, window_.get());
    window_->setCentralWidget(navigator_);
    QPointer<HomeScreen> home(homeScreen_);
    window_->setCloseGuard([home] { return home.isNull() || home->confirmClose(); });
    applyLanguage();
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

std::function<void(QString)> LumoraApp::onLocaleChanged()
{
    QPointer<LumoraApp> self(this);
    return [self](const QString& languageCode) {
        if (self) {
            self->_setLocale(languageCode);
        }
    };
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
    updateToolkitTranslations();
    navigator_->retranslate();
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
