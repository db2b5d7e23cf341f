// The status screen's cards with a real controller and real files: photos get their
// thumbnail once decoded, videos keep the icon, and each card offers its folder.

#include "controller_fixture.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"
#include "run_task.h"
#include "test_http_server.h"
#include "test_support.h"
#include "use_language.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

// The status screen's cards with a real controller: photos get their thumbnail once
// decoded, videos keep the icon, and each card offers its folder.
class StatusCardThumbnailTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void photoCardsShowThumbnails()
    {
        test::ControllerFixture fixture;
        const QString watch = fixture.dir.filePath("watch");
        QDir().mkpath(watch);
        fixture.saveCompleteSetup(watch);
        // Every upload fails with an error (an address where nothing listens would only
        // make it wait for the connection).
        test::TestHttpServer service;
        service.route("POST", "/getuploadurl", test::TestResponse::json(R"({"error":"unavailable"})", 500));
        auto controller = std::make_shared<AppController>(fixture.dependencies(service.baseUrl()));
        test::runTask(controller->initialize());
        StatusScreen screen(controller, {}, {});
        useLanguage(&screen, QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::runTask(controller->startWatching()));
        QTest::qWait(150); // past the first look, which only notes what is there
        QTemporaryDir source;
        // Written beside the folder and copied in whole, so no poll sees them half written.
        QImage photo(400, 200, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        QVERIFY(photo.save(source.filePath("p.jpg"), "JPEG"));
        QFile::copy(source.filePath("p.jpg"), watch + "/photo.jpg");
        test::writeFile(source.filePath("v.mp4"), 4096, 'v');
        QFile::copy(source.filePath("v.mp4"), watch + "/clip.mp4");
        // Both fail to upload and stay on the cards.
        QTRY_COMPARE_WITH_TIMEOUT(controller->counters().failed, 2, 10000);

        const auto card = [&screen](const QString& name) -> ItemCard* {
            for (ItemCard* candidate : screen.findChildren<ItemCard*>()) {
                if (!candidate->isHidden() && candidate->fileName() == name) {
                    return candidate;
                }
            }
            return nullptr;
        };
        screen.redraw();
        QTRY_VERIFY(card("photo.jpg") != nullptr && card("photo.jpg")->hasThumbnail());
        QVERIFY(card("clip.mp4") != nullptr);
        QVERIFY(!card("clip.mp4")->hasThumbnail());
        QCOMPARE(card("clip.mp4")->iconName(), QString("error"));

        const std::unique_ptr<QMenu> menu = card("photo.jpg")->makeContextMenu();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().at(0)->text(), QString("Show in folder"));
        QVERIFY(menu->actions().at(0)->isEnabled());
        controller->dispose();
    }
};
QTEST_MAIN(StatusCardThumbnailTest)
#include "status_card_thumbnail_test.moc"
