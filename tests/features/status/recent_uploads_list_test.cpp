// The cards of the recent uploads over a real queue on a fake clock: a card keeps its
// widget when its row moves, only the card of a changed item is drawn again, each
// upload in flight shows its own progress, and at most 20 cards are shown, the most
// recently changed first.

#include "app/recent_uploads_model.h"
#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"
#include "features/status/item_card.h"
#include "features/status/recent_uploads_list.h"
#include "features/status/status_screen.h"
#include "use_language.h"

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

// Drives a RecentUploadsList through the queue and the model, and reads the result back from the
// widget tree. Each test builds its own Cards, changes the queue or an upload's progress, calls
// settle() and compares the visible cards. Between a change and settle() the affected cards are
// marked but not yet drawn, which is when cardsToDraw() tells how far the change reached. Size and
// time are constant here, so a name gives the same fingerprint each time and id() can address an
// item queued earlier.
ScanCandidate candidate(const QString& name)
{
    const QString path = QStringLiteral("/photos/day/") + name;
    return ScanCandidate{path, name, {}, {}, 2048, 1'700'000'000'000, makeFingerprint(path, 2048, 1'700'000'000'000)};
}

// Member order matters: the queue needs the clock and the model needs the queue. On destruction
// the window goes first and deletes the list, its child, while the model is still alive.
struct Cards {
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    UploadQueueRepository queue{clock};
    RecentUploadsModel model{queue};
    QWidget window;
    RecentUploadsList* list = new RecentUploadsList(&model, &window);

    Cards()
    {
        useLanguage(&window, QLocale(QLocale::English));
        // Candidates lie in /photos/day, so with this folder a card's path reads "day/a.jpg".
        list->setWatchedFolder(QStringLiteral("/photos"));
        window.resize(600, 2000);
        // The window gets no layout here, so resizing it would not resize the list.
        list->resize(600, 2000);
        window.show();
    }

    void add(const QString& name)
    {
        queue.enqueue(candidate(name));
        // Gives each item its own change time; with equal times "most recently changed first"
        // would not fix an order.
        clock->advance(1s);
    }
    QString id(const QString& name) const { return candidate(name).fingerprint; }

    // The shown cards, top first.
    QList<ItemCard*> shown() const
    {
        QList<ItemCard*> cards;
        // findChildren() also returns hidden cards, and in object order rather than screen order,
        // hence the filter and the sort by y().
        for (ItemCard* card : list->findChildren<ItemCard*>()) {
            if (card->isVisibleTo(list)) {
                cards.append(card);
            }
        }
        std::sort(cards.begin(), cards.end(), [](ItemCard* a, ItemCard* b) { return a->y() < b->y(); });
        return cards;
    }
    QStringList names() const
    {
        QStringList names;
        for (ItemCard* card : shown()) {
            names << card->fileName();
        }
        return names;
    }
    // Returns null for a name that is not on a visible card, so callers that dereference the
    // result must ask for a shown one.
    ItemCard* card(const QString& name) const
    {
        for (ItemCard* each : shown()) {
            if (each->fileName() == name) {
                return each;
            }
        }
        return nullptr;
    }
    // Drawn, laid out: the positions are the new ones.
    void settle()
    {
        list->refresh();
        // Delivers the pending layout requests now, without an event loop; otherwise y() could
        // still hold the old positions that shown() sorts by.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // Counts hidden cards too, so a needless mark on one of them would also show up.
    int cardsToDraw() const
    {
        const QList<ItemCard*> all = list->findChildren<ItemCard*>();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [](ItemCard* c) { return c->needsDrawing(); }));
    }
};

} // namespace

class RecentUploadsListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aChangedItemMovesItsCardAndRedrawsOnlyIt()
    {
        Cards c;
        c.add(QStringLiteral("a.jpg"));
        c.add(QStringLiteral("b.jpg"));
        c.add(QStringLiteral("c.jpg"));
        c.settle();
        QCOMPARE(c.names(), (QStringList{"c.jpg", "b.jpg", "a.jpg"}));
        QCOMPARE(c.card(QStringLiteral("a.jpg"))->pathText(), QStringLiteral("day/a.jpg"));
        ItemCard* a = c.card(QStringLiteral("a.jpg"));
        ItemCard* b = c.card(QStringLiteral("b.jpg"));
        ItemCard* third = c.card(QStringLiteral("c.jpg"));

        // The oldest item, at the bottom, is changed last and must therefore rise to the top.
        c.queue.markUploading(c.id(QStringLiteral("a.jpg")));
        // Has to be checked before settle(), which draws the card and clears the mark.
        QCOMPARE(c.cardsToDraw(), 1);
        QVERIFY(a->needsDrawing());
        c.settle();
        QCOMPARE(c.names(), (QStringList{"a.jpg", "c.jpg", "b.jpg"}));
        QCOMPARE(c.card(QStringLiteral("a.jpg")), a); // the same widget, moved
        QCOMPARE(c.card(QStringLiteral("b.jpg")), b);
        QCOMPARE(c.card(QStringLiteral("c.jpg")), third);
        QCOMPARE(a->statusLine(), QStringLiteral("Uploading"));
        QCOMPARE(a->iconName(), QStringLiteral("upload"));
        QCOMPARE(a->timeText(), QStringLiteral("09:05"));
        QCOMPARE(a->accessibleName(), QStringLiteral("day/a.jpg, Uploading, 09:05"));
        QCOMPARE(c.cardsToDraw(), 0);

        // Another language draws every card again, at once.
        useLanguage(&c.window, QLocale(QLocale::German));
        // No settle() follows, so the new texts cannot come from a refresh the test asked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(a->statusLine(), QStringLiteral("Lädt hoch"));
        QCOMPARE(b->statusLine(), QStringLiteral("Eingereiht"));
        useLanguage(&c.window, QLocale(QLocale::English));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }

    void eachUploadInFlightShowsItsOwnProgress()
    {
        Cards c;
        for (const char* name : {"one.jpg", "two.jpg", "idle.jpg"}) {
            c.add(QString::fromLatin1(name));
        }
        c.queue.markUploading(c.id(QStringLiteral("one.jpg")));
        c.queue.markUploading(c.id(QStringLiteral("two.jpg")));
        c.settle();
        c.model.setProgress(c.id(QStringLiteral("one.jpg")), 250'000, 1'000'000);
        // Two uploads are in flight, but progress on one must not mark the other's card.
        QCOMPARE(c.cardsToDraw(), 1);
        c.model.setProgress(c.id(QStringLiteral("two.jpg")), 2'000'000, 8'000'000);
        c.settle();
        QVERIFY(c.card(QStringLiteral("one.jpg"))->progressVisible());
        // Units are decimal with one decimal place: 250,000 bytes give 250.0 kB and 1,000,000 give
        // 1.0 MB.
        QCOMPARE(c.card(QStringLiteral("one.jpg"))->progressText(), QStringLiteral("250.0 kB of 1.0 MB"));
        QCOMPARE(c.card(QStringLiteral("two.jpg"))->progressText(), QStringLiteral("2.0 MB of 8.0 MB"));
        QVERIFY(!c.card(QStringLiteral("idle.jpg"))->progressVisible());

        c.queue.markDone(c.id(QStringLiteral("one.jpg")));
        c.settle();
        QVERIFY(!c.card(QStringLiteral("one.jpg"))->progressVisible());
        QCOMPARE(c.card(QStringLiteral("one.jpg"))->statusLine(), QStringLiteral("Done"));
        // One upload finishing must not take away the progress of the one still running.
        QVERIFY(c.card(QStringLiteral("two.jpg"))->progressVisible());
    }

    void twentyCardsAtMostAndTheEmptyCard()
    {
        Cards c;
        c.settle();
        QVERIFY(c.shown().isEmpty());
        QLabel* empty = nullptr;
        for (QLabel* label : c.list->findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("No uploads yet") && label->isVisibleTo(c.list)) {
                // The pointer is kept so that the same label can be checked as hidden once items
                // exist.
                empty = label;
            }
        }
        QVERIFY(empty != nullptr);

        QStringList added;
        for (int i = 0; i < 25; ++i) {
            // Prepending keeps the expected names newest first: IMG_24 at the front, IMG_00 at the
            // end.
            added.prepend(QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            c.add(added.first());
        }
        c.settle();
        // With a cap of 20 this expects IMG_24 down to IMG_05; the five oldest have no card.
        QCOMPARE(c.names(), added.mid(0, StatusScreen::kMaxItemCards));
        QVERIFY(!empty->isVisibleTo(c.list));
        // No more widgets than cards shown, however many items went through.
        QCOMPARE(c.list->findChildren<ItemCard*>().size(), StatusScreen::kMaxItemCards);

        c.queue.remove(c.id(QStringLiteral("IMG_24.jpg")));
        c.settle();
        // Removing the newest frees a place, so the list runs from IMG_23 to IMG_04, an item that
        // had no card before.
        QCOMPARE(c.names(), added.mid(1, StatusScreen::kMaxItemCards));
    }
};

// The test class is declared in a .cpp file, so its moc output must be included after it for
// Q_OBJECT to link.
QTEST_MAIN(RecentUploadsListTest)
#include "recent_uploads_list_test.moc"
