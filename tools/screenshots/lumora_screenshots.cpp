// lumora-screenshots: renders the real window in the states the README shows and
// writes them as PNG files. It builds the real LumoraApp (home screen, status screen,
// settings pages) over a real controller whose preferences live in a scratch INI file
// and whose key lives in memory, runs the bundled local service with a few injected
// faults, and drives everything through the controller's and the pages' own
// operations: files dropped into the watched folder travel the real upload pipeline.
//
//     lumora-screenshots --out docs/screenshots
//
// The clock is the application's clock seam, moved by hand, so the times on the cards
// are the same on every run.

#include "app/app_controller.h"
#include "features/about/about_page.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "shell/tray_icon.h"
#include "core/media_types.h"
#include "core/scanner/polling_scanner.h"
#include "dev_service_process.h"
#include "fake_clock.h"
#include "features/settings/language_settings_page.h"
#include "features/settings/setup_settings_page.h"
#include "features/setup/setup_screen.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"
#include "memory_secret_store.h"
#include "platform/identifiers.h"
#include "platform/preferences.h"
#include "run_task.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

const QString kDemoKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");
const QSize kWindowSize(900, 700);

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool condition, const char* what)
{
    if (!condition) {
        throw Failure(what);
    }
}

void waitUntil(const std::function<bool()>& condition, const char* what, std::chrono::milliseconds limit = 30s)
{
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            throw Failure(QByteArray("timed out waiting for ").append(what).constData());
        }
        QTest::qWait(20);
    }
}

// A picture for the cards' thumbnails: a sky, a sun and a hill in colours that
// differ from file to file.
QByteArray demoPhoto(const QString& name)
{
    const int hue = int(qHash(name) % 360);
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 255));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 210, 90));
    painter.drawEllipse(QPoint(340, 110), 50, 50);
    painter.setBrush(QColor::fromHsv((hue + 120) % 360, 140, 150));
    painter.drawEllipse(QPoint(160, 420), 320, 200);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPEG", 90);
    return bytes;
}

// Writes the file beside the folder and moves it in, so it appears complete. Photos
// are real pictures (padded to `size` after their end, which decoders ignore).
void dropFile(const QString& folder, const QString& name, qint64 size)
{
    const QString staging = QDir(folder).filePath(QStringLiteral("../.staging-") + name);
    QFile file(staging);
    require(file.open(QIODevice::WriteOnly), "cannot write a demo file");
    if (mediaTypeForFileName(name) == MediaType::photo) {
        const QByteArray photo = demoPhoto(name);
        file.write(photo);
        size -= std::min<qint64>(size, photo.size());
    }
    const QByteArray block(64 * 1024, char(name.size()));
    for (qint64 written = 0; written < size; written += block.size()) {
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    file.close();
    require(QFile::rename(staging, QDir(folder).filePath(name)), "cannot move a demo file into place");
}

class Shots {
public:
    Shots(QString outDir, QString watchFolder)
        : outDir_(std::move(outDir))
        , watchFolder_(std::move(watchFolder))
        , preferences_(std::make_shared<QSettingsPreferences>(scratch_.filePath(QStringLiteral("preferences.ini"))))
    {
        clock_->set(QDateTime(QDate(2024, 7, 13), QTime(14, 1, 30)));
    }

    void run()
    {
        // The fifth upload URL request fails once (an item with an automatic retry);
        // the fifth storage upload stalls after half its body (an item caught uploading).
        const QStringList faults{"--fault", "endpoint=getuploadurl,status=500,count=1,skip=4",
                                 "--fault", "endpoint=upload,kind=stall,count=1,skip=4"};
        // The application's own port, so the texts that name the service read as they
        // do against scripts/run's service; any free port if that one is taken.
        if (!service_.start(faults + QStringList{"--port", "8787"}) && !service_.start(faults)) {
            throw Failure(service_.errorText().toStdString());
        }
        require(QDir().mkpath(watchFolder_), "cannot create the watch folder");

        LumoraApp::Options options;
        options.dependencies = dependencies();
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        // The virtual display has no tray; the tray's menu is drawn all the same.
        options.desktop.trayAvailable = [] { return true; };
        options.desktop.quitApplication = [] {};
        app_ = std::make_unique<LumoraApp>(std::move(options));
        app_->window()->resize(kWindowSize);
        app_->show();
        QSignalSpy initialized(app_->homeScreen(), &HomeScreen::initialized);
        waitUntil([&] { return !initialized.isEmpty(); }, "the home screen");

        save(QStringLiteral("status-empty-en.png"));

        AppSettings settings = controller().settings();
        settings.watchFolder = watchFolder_;
        settings.apiKey = kDemoKey;
        settings.linkId = kEvent;
        settings.albumId = QStringLiteral("alb-dancefloor");
        settings.languageCode = QStringLiteral("en");
        test::runTask(controller().saveSettings(settings));

        shootSetupPage(QStringLiteral("setup-en.png"), QStringLiteral("setup-list-en.png"));
        shootLanguagePages();
        shootSetupPage(QStringLiteral("setup-de.png"));
        shootBusyStatus();
        shootAboutPage();
    }

    ~Shots()
    {
        app_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service_.stop();
    }

private:
    AppController::Dependencies dependencies() const
    {
        AppController::Dependencies deps;
        deps.platform.preferences = preferences_;
        deps.platform.secretStore = secrets_;
        deps.platform.clock = clock_;
        deps.serviceBaseUrl = service_.baseUrl();
        // Long enough for the stalled upload to stay on screen.
        deps.inactivityLimit = 10min;
        deps.pollInterval = 100ms;
        deps.processingInterval = 100ms;
        deps.readinessRules.photo = ReadinessRule{5s, 3, 0ms, 20ms};
        deps.readinessRules.video = ReadinessRule{5s, 3, 0ms, 20ms};
        return deps;
    }

    AppController& controller() const { return *app_->homeScreen()->controller(); }
    Navigator& navigator() const { return *app_->navigator(); }

    // Lets queued redraws and layouts settle, then writes the window as it is drawn.
    void save(const QString& name)
    {
        QTest::qWait(150);
        const QPixmap image = app_->window()->grab();
        const QString path = QDir(outDir_).filePath(name);
        require(image.save(path, "PNG"), "cannot write a screenshot");
        std::printf("%s\n", qPrintable(path));
    }

    // The window with `list`'s pop-up open over it (the pop-up is a window of its own,
    // so it is drawn onto the window's picture where it stands on the screen).
    void saveWithOpenList(QComboBox* list, const QString& name)
    {
        list->showPopup();
        QWidget* popup = list->view()->window();
        waitUntil([&] { return popup->isVisible(); }, "the list to open");
        // The row under the pointer is highlighted, as while the user picks one.
        list->view()->setCurrentIndex(list->model()->index(std::min(1, list->count() - 1), 0));
        QTest::qWait(150);
        QPixmap image = app_->window()->grab();
        {
            QPainter painter(&image);
            painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - app_->window()->mapToGlobal(QPoint(0, 0)),
                               popup->grab());
        }
        const QString path = QDir(outDir_).filePath(name);
        require(image.save(path, "PNG"), "cannot write a screenshot");
        std::printf("%s\n", qPrintable(path));
        list->hidePopup();
        QTest::qWait(50);
    }

    void shootSetupPage(const QString& name, const QString& openListName = QString())
    {
        auto* page = new SetupSettingsPage(app_->homeScreen()->controller(), SetupServices{nullptr});
        navigator().push(page);
        SetupScreen* screen = page->setupScreen();
        waitUntil([&] { return !screen->isLoading() && !screen->events().isEmpty(); }, "the events");
        require(!screen->errorText().has_value(), "the events did not load");
        require(screen->selectedEventId() == kEvent, "the saved event is not selected");
        save(name);
        if (!openListName.isEmpty()) {
            saveWithOpenList(screen->eventList(), openListName);
        }
        navigator().pop();
        QTest::qWait(50);
    }

    void shootLanguagePages()
    {
        auto* page = new LanguageSettingsPage(app_->homeScreen()->controller());
        navigator().push(page);
        save(QStringLiteral("language-en.png"));
        QSignalSpy saved(page, &LanguageSettingsPage::languageSaved);
        page->germanOption()->click();
        waitUntil([&] { return !saved.isEmpty(); }, "the language to be saved");
        require(app_->languageCode() == QStringLiteral("de"), "the language did not switch");
        save(QStringLiteral("language-de.png"));
        navigator().pop();
        QTest::qWait(50);
    }

    ItemCard* cardOf(const QString& fileName) const
    {
        for (ItemCard* card : app_->homeScreen()->statusScreen()->findChildren<ItemCard*>()) {
            if (card->isVisibleTo(app_->homeScreen()) && card->fileName() == fileName) {
                return card;
            }
        }
        return nullptr;
    }

    std::optional<UploadStatus> statusOf(const QString& fileName) const
    {
        for (const UploadQueueItem& item : controller().recentItems()) {
            if (item.fileName == fileName) {
                return item.status;
            }
        }
        return std::nullopt;
    }

    // Moves the clock to hh:mm:ss of the demo day, then drops a file and waits until
    // it reaches `status`.
    void dropAt(QTime time, const QString& name, qint64 size, UploadStatus status)
    {
        clock_->set(QDateTime(clock_->now().date(), time));
        dropFile(watchFolder_, name, size);
        waitUntil([&] { return statusOf(name) == status; }, qPrintable(name));
    }

    void shootBusyStatus()
    {
        require(test::runTask(controller().startWatching()), "watching did not start");
        PollingScanner* scanner = controller().findChild<PollingScanner*>();
        require(scanner != nullptr, "no scanner");
        waitUntil([&] { return scanner->isBaselineDone(); }, "the first poll");

        dropAt(QTime(14, 2, 10), QStringLiteral("IMG_2041.jpg"), 2'400'000, UploadStatus::done);
        dropAt(QTime(14, 3, 40), QStringLiteral("IMG_2042.jpg"), 3'100'000, UploadStatus::done);
        dropAt(QTime(14, 5, 5), QStringLiteral("IMG_2043.jpg"), 2'800'000, UploadStatus::done);
        dropAt(QTime(14, 7, 20), QStringLiteral("IMG_2044.png"), 1'900'000, UploadStatus::done);
        // Fails: retried automatically 10 s later, which the clock never reaches.
        dropAt(QTime(14, 9, 55), QStringLiteral("IMG_2045.jpg"), 2'600'000, UploadStatus::failed);
        // The service takes half of this one, then stalls: the bar stops part way.
        const QString video = QStringLiteral("VID_2046.mp4");
        dropAt(QTime(14, 9, 57), video, 16'000'000, UploadStatus::uploading);
        waitUntil([&] { return cardOf(video) != nullptr && cardOf(video)->progressVisible(); }, "the upload progress");
        waitUntil([&] { return progressSettled(video); }, "the stalled upload", 60s);
        dropAt(QTime(14, 9, 59), QStringLiteral("IMG_2047.jpg"), 2'200'000, UploadStatus::queued);
        // Thumbnails are decoded on a worker: every photo's card shows its own before the shot.
        waitUntil(
            [&] {
                for (const QString& photo : {QStringLiteral("IMG_2041.jpg"), QStringLiteral("IMG_2042.jpg"),
                                             QStringLiteral("IMG_2043.jpg"), QStringLiteral("IMG_2044.png"),
                                             QStringLiteral("IMG_2045.jpg"), QStringLiteral("IMG_2047.jpg")}) {
                    if (cardOf(photo) == nullptr || !cardOf(photo)->hasThumbnail()) {
                        return false;
                    }
                }
                return true;
            },
            "the thumbnails");

        app_->_setLocale(QStringLiteral("de"));
        fitHeight();
        save(QStringLiteral("status-de.png"));
        app_->_setLocale(QStringLiteral("en"));
        fitHeight();
        save(QStringLiteral("status-en.png"));
        app_->window()->resize(kWindowSize);
        shootTrayMenu();
    }

    // The tray's menu while something failed (Retry failed shows), opened on screen.
    void shootTrayMenu()
    {
        TrayIcon* tray = app_->desktop()->tray();
        require(tray != nullptr, "no tray icon");
        tray->refresh();
        for (const auto& [language, file] : {std::pair{"en", "tray-menu-en.png"}, std::pair{"de", "tray-menu-de.png"}}) {
            app_->_setLocale(QString::fromLatin1(language));
            QMenu* menu = tray->menu();
            menu->popup(QPoint(40, 40));
            QTest::qWait(300);
            const QPixmap image = menu->grab();
            require(image.save(QDir(outDir_).filePath(QString::fromLatin1(file)), "PNG"), "cannot write a screenshot");
            menu->hide();
        }
        app_->_setLocale(QStringLiteral("en"));
    }

    void shootAboutPage()
    {
        // A user's own settings file, not this run's scratch one.
        navigator().push(new AboutPage(AboutPage::buildFacts(
            service_.baseUrl(), QStringLiteral("/home/ana/.config/Lumora/lumora-folder-uploader.conf"))));
        save(QStringLiteral("about-en.png"));
        navigator().pop();
        QTest::qWait(50);
    }

    // Whether the bytes sent of the upload stayed the same for a second (its text
    // reads "5.9 MB of 48.0 MB · 2.9 MB/s"; the speed goes on falling).
    bool progressSettled(const QString& fileName)
    {
        const auto sent = [&] {
            // A redraw brings the latest progress the screen was told about.
            app_->homeScreen()->statusScreen()->redraw();
            ItemCard* card = cardOf(fileName);
            return card != nullptr ? card->progressText().section(QStringLiteral(" · "), 0, 0) : QString();
        };
        const QString before = sent();
        QTest::qWait(1000);
        return !before.isEmpty() && sent() == before;
    }

    // The busy status screen is taller than the usual window: show all of it, and no
    // more than a margin below it.
    void fitHeight()
    {
        app_->window()->resize(kWindowSize.width(), 2000);
        QTest::qWait(100);
        StatusScreen* status = app_->homeScreen()->statusScreen();
        const int bottom = status->mapTo(app_->window(), status->childrenRect().bottomLeft()).y();
        app_->window()->resize(kWindowSize.width(), std::max(kWindowSize.height(), bottom + 32));
    }

    QString outDir_;
    QString watchFolder_;
    QTemporaryDir scratch_;
    std::shared_ptr<QSettingsPreferences> preferences_;
    std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
    test::DevServiceProcess service_;
    std::unique_ptr<LumoraApp> app_;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(ids::kOrganization);
    QCoreApplication::setApplicationName(QStringLiteral("lumora-screenshots"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the window's screenshots for the README."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."),
                                 QStringLiteral("dir"), QStringLiteral("docs/screenshots"));
    const QCommandLineOption watch(QStringLiteral("watch-folder"),
                                   QStringLiteral("The watched folder the pictures show (created, then emptied)."),
                                   QStringLiteral("dir"), QStringLiteral("/tmp/lumora-demo/Pictures/Summer party"));
    parser.addOption(out);
    parser.addOption(watch);
    parser.process(application);

    const QString outDir = QDir(parser.value(out)).absolutePath();
    const QString watchFolder = QDir(parser.value(watch)).absolutePath();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "lumora-screenshots: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    int status = 0;
    try {
        Shots shots(outDir, watchFolder);
        shots.run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "lumora-screenshots: %s\n", failure.what());
        status = 1;
    }
    QDir(watchFolder).removeRecursively();
    return status;
}
