// The list model of the queue's recent items over a real queue on a fake clock: after
// each change of the queue its rows are the queue's recent items, and the signals it
// sends, applied one by one as a view applies them, lead to those rows too. The table
// says which signals each change must send: a status change moves one row and
// changes it, an item entering the full window of 20 pushes the last one out, an item
// that a newer version took over stays in its row, and so on.

#include "app/recent_uploads_model.h"
#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <memory>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

const QString kFolder = QStringLiteral("/photos/");

// The fingerprint is made from path, size and time, and the time is fixed here. The same name with
// the same size is therefore a version the queue knows, and the same name with another size is a
// new version of that file.
ScanCandidate candidate(const QString& name, std::int64_t sizeBytes = 2048)
{
    const QString path = kFolder + name;
    const std::int64_t modifiedMs = 1'700'000'000'000;
    return ScanCandidate{path, name, {}, {}, sizeBytes, modifiedMs, makeFingerprint(path, sizeBytes, modifiedMs)};
}

QString nameAt(const QAbstractItemModel& model, int row)
{
    return model.index(row, 0).data(RecentUploadsModel::FileNameRole).toString();
}

// "o03..o00" stands for o03, o02, o01, o00.
QStringList expand(const QStringList& names)
{
    // Works for names of one letter and a number, which comes out padded to two digits; a name
    // without ".." passes through as it is.
    QStringList expanded;
    for (const QString& name : names) {
        const qsizetype dots = name.indexOf(QStringLiteral(".."));
        if (dots < 0) {
            expanded << name;
            continue;
        }
        const QString prefix = name.left(1);
        const int from = name.mid(1, dots - 1).toInt();
        // Skips the two dots and the repeated letter. In "o03..o00" the dots are at index 3, so
        // from is read out of "03" and to out of the text from index 6, "00"; the step is then -1.
        const int to = name.mid(dots + 3).toInt();
        const int step = from <= to ? 1 : -1;
        // The end is tested after the name is added, so both ends are in the result and a range
        // such as "o05..o05" gives one name.
        for (int i = from;; i += step) {
            expanded << prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
            if (i == to) {
                break;
            }
        }
    }
    return expanded;
}

// A view's copy of the rows, kept only from the model's signals, and a log of them.
class Mirror : public QObject {
public:
    // Copies the rows the model has now and follows the signals from there, so a mirror made after
    // some changes logs only the later ones. The handlers read names and items back from the model
    // while the signal is being sent, so the model must already hold its new rows at that moment.
    // The model must outlive the mirror.
    explicit Mirror(RecentUploadsModel& model)
        : model_(model)
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            names.append(nameAt(model, row));
            items.append(itemAt(row));
        }
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("inserted %1..%2").arg(first).arg(last);
            // Going upwards puts each new row at its final index, since the rows before it are
            // already in place.
            for (int row = first; row <= last; ++row) {
                names.insert(row, nameAt(model_, row));
                items.insert(row, itemAt(row));
            }
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("removed %1..%2").arg(first).arg(last);
            names.remove(first, last - first + 1);
            items.remove(first, last - first + 1);
        });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                    log << QStringLiteral("moved %1 to %2").arg(first).arg(destination);
                    // A failed check in this lambda leaves only the lambda: the test is marked as
                    // failed, but the copy misses this move and the checks after it may fail as
                    // well.
                    QCOMPARE(first, last);
                    // Qt gives the destination as the row to insert before, counted while the
                    // moved row is still in its old place, whereas QList::move wants the final
                    // index. A move down is therefore one less: "moved 0 to 3" becomes move(0, 2).
                    // A move up, such as "moved 2 to 0", needs no correction.
                    names.move(first, destination > first ? destination - 1 : destination);
                    items.move(first, destination > first ? destination - 1 : destination);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                    // Each signal may cover one row only; a range over several rows fails here,
                    // because the handler refreshes just the top one.
                    QCOMPARE(topLeft, bottomRight);
                    log << QStringLiteral("changed %1: %2").arg(topLeft.row()).arg(roleNames(roles));
                    names[topLeft.row()] = nameAt(model_, topLeft.row());
                    items[topLeft.row()] = itemAt(topLeft.row());
                });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] {
            log << QStringLiteral("reset");
            names.clear();
            items.clear();
            for (int row = 0; row < model_.rowCount(); ++row) {
                names.append(nameAt(model_, row));
                items.append(itemAt(row));
            }
        });
    }

    QStringList names;
    // Each row's item as the signals brought it: a change without its signal shows.
    QList<UploadQueueItem> items;
    // One line for each signal, in the order of arrival; the table's "told" column is compared
    // with it word for word.
    QStringList log;

private:
    UploadQueueItem itemAt(int row) const
    {
        return model_.index(row, 0).data(RecentUploadsModel::ItemRole).value<UploadQueueItem>();
    }

    // The roles a card shows, in a fixed order.
    QString roleNames(const QList<int>& roles) const
    {
        using Model = RecentUploadsModel;
        // The log follows the order of this list and not that of the signal, so the expected texts
        // do not depend on how the model orders its roles. A role that is not listed here, such as
        // ItemRole or BytesTotalRole, never shows in the log.
        const QList<int> shown{Model::IdRole,         Model::FileNameRole,    Model::StatusRole,
                               Model::AttemptsRole,   Model::LastErrorRole,   Model::NextRetryAtRole,
                               Model::UpdatedAtRole,  Model::BytesSentRole};
        QStringList shownNames;
        for (const int role : shown) {
            if (roles.contains(role)) {
                shownNames << QString::fromLatin1(model_.roleNames().value(role));
            }
        }
        return shownNames.join(QLatin1Char(','));
    }

    RecentUploadsModel& model_;
};

// A queue on a fake clock, its model, and the steps a row of the table names.
struct Rig {
    // The order of the members matters: the queue is built from the clock, the model from the
    // queue and the tester from the model, and they are destroyed in reverse.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    UploadQueueRepository queue{clock};
    RecentUploadsModel model{queue};
    // Watches the model's signals and structure through the whole test and reports a broken model
    // rule as a test failure, even where the mirror's rows come out right.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Sees only the queue's window of recent items, and gives an empty id for a name outside it.
    QString idOf(const QString& name) const
    {
        for (const UploadQueueItem& item : queue.recentItems()) {
            if (item.fileName == name) {
                return item.id;
            }
        }
        return {};
    }
    // Asks the queue by path first, which also finds items beyond the window: after "fill o 21"
    // the item o00 is the 21st and idOf would miss it. The window is the fallback for an item that
    // liveItem does not return. The id is empty when neither has the name.
    QString anyIdOf(const QString& name) const
    {
        const QString path = kFolder + name;
        const std::optional<UploadQueueItem> live = queue.liveItem(path.toUtf8());
        return live ? live->id : idOf(name);
    }

    // "enqueue a", "newer a" (a new version of a), "uploading a", "done a", "fail a",
    // "remove a", "retry", "tick" (one second), "progress a 100 1000",
    // "fill o 20" (o00 … o19, one second apart), "failall o 20".
    void run(const QString& step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString& verb = words[0];
        // value() gives an empty string when there is no second word, so "tick" and "retry" can
        // stand alone. The words read by index further down have no such fallback and must be in
        // the step.
        const QString name = words.value(1);
        if (verb == QLatin1String("tick")) {
            clock->advance(1s);
        } else if (verb == QLatin1String("enqueue")) {
            queue.enqueue(candidate(name));
        } else if (verb == QLatin1String("newer")) {
            // The other size gives another fingerprint, which makes this a new version; a second
            // "newer" of the same name is a known version again.
            queue.enqueue(candidate(name, 4096));
        } else if (verb == QLatin1String("uploading")) {
            queue.markUploading(anyIdOf(name));
        } else if (verb == QLatin1String("done")) {
            queue.markDone(anyIdOf(name));
        } else if (verb == QLatin1String("fail")) {
            queue.markFailed(anyIdOf(name), AppError{ErrorKind::other, QStringLiteral("refused"), {}, 0, false});
        } else if (verb == QLatin1String("remove")) {
            queue.remove(anyIdOf(name));
        } else if (verb == QLatin1String("retry")) {
            queue.retryFailedNow();
        } else if (verb == QLatin1String("progress")) {
            // Progress goes straight to the model, the one step here that does not pass through
            // the queue or the clock.
            model.setProgress(anyIdOf(name), words[2].toLongLong(), words[3].toLongLong());
        } else if (verb == QLatin1String("fill") || verb == QLatin1String("failall")) {
            for (int i = 0; i < words[2].toInt(); ++i) {
                const QString each = name + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
                // Runs the single step for each name and then moves the clock, so every item gets
                // a time of its own. After "fill o 20" the newest is o19, on top, and the clock is
                // one second past it.
                run(verb == QLatin1String("fill") ? QStringLiteral("enqueue ") + each : QStringLiteral("fail ") + each);
                clock->advance(1s);
            }
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    QStringList queueNames() const
    {
        QStringList names;
        for (const UploadQueueItem& item : queue.recentItems()) {
            names << item.fileName;
        }
        return names;
    }
};

} // namespace

class RecentUploadsModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheQueue_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("told"); // the signals, in order
        QTest::addColumn<QStringList>("rows");
        // What a start of an upload changes on a queued row. The attempt is counted here and not
        // at the end, which is why the "done" row below lists no attempts.
        const QString statusChange = QStringLiteral("changed 0: status,attempts,updatedAt,bytesSent");

        QTest::addRow("enqueue into an empty queue")
            << QStringList{} << QStringList{"enqueue a"} << QStringList{"inserted 0..0"} << QStringList{"a"};
        QTest::addRow("a new item goes on top")
            << QStringList{"enqueue a", "tick"} << QStringList{"enqueue b"} << QStringList{"inserted 0..0"}
            << QStringList{"b", "a"};
        QTest::addRow("a known version changes nothing")
            << QStringList{"enqueue a", "tick"} << QStringList{"enqueue a"} << QStringList{} << QStringList{"a"};
        QTest::addRow("status change of the top row")
            << QStringList{"enqueue a", "tick"} << QStringList{"uploading a"} << QStringList{statusChange}
            << QStringList{"a"};
        QTest::addRow("status change moves a row to the top")
            << QStringList{"enqueue a", "tick", "enqueue b", "tick", "enqueue c", "tick"}
            << QStringList{"uploading a"} << QStringList{"moved 2 to 0", statusChange}
            << QStringList{"a", "c", "b"};
        QTest::addRow("done")
            << QStringList{"enqueue a", "tick", "uploading a", "tick"} << QStringList{"done a"}
            << QStringList{"changed 0: status,updatedAt,bytesSent"} << QStringList{"a"};
        QTest::addRow("failed, with its error and retry time")
            << QStringList{"enqueue a", "tick", "enqueue b", "tick", "uploading a", "tick", "uploading b", "tick"}
            << QStringList{"fail a"} << QStringList{"moved 1 to 0", "changed 0: status,lastError,nextRetryAt,"
                                                                    "updatedAt,bytesSent"}
            << QStringList{"a", "b"};
        QTest::addRow("progress of an uploading row")
            << QStringList{"enqueue a", "tick", "uploading a", "tick", "enqueue b"}
            << QStringList{"progress a 100 1000", "progress a 600 1000"}
            << QStringList{"changed 1: bytesSent", "changed 1: bytesSent"} << QStringList{"b", "a"};
        QTest::addRow("no progress for a queued item")
            << QStringList{"enqueue a"} << QStringList{"progress a 100 1000"} << QStringList{} << QStringList{"a"};
        // The new version has its own id but takes over the old one's row, so the view gets a move
        // and a change instead of a removal and an insertion. The status is queued before and
        // after, so it is not among the roles.
        QTest::addRow("a newer version takes the row over")
            << QStringList{"enqueue a", "tick", "enqueue b", "tick"} << QStringList{"newer a"}
            << QStringList{"moved 1 to 0", "changed 0: id,updatedAt"} << QStringList{"a", "b"};
        QTest::addRow("removal")
            << QStringList{"enqueue a", "tick", "enqueue b", "tick", "enqueue c"} << QStringList{"remove b"}
            << QStringList{"removed 1..1"} << QStringList{"c", "a"};
        // Before the retry the rows are c, b, a. Both failed items get the new time and go above
        // c, which the model tells with a single move of c from the top to below the last row,
        // followed by one change for each retried row.
        QTest::addRow("a retry of two, in one change")
            << QStringList{"enqueue a", "enqueue b", "tick", "fail a", "fail b", "enqueue c", "tick"}
            << QStringList{"retry"}
            << QStringList{"moved 0 to 3", "changed 0: status,nextRetryAt,updatedAt,bytesSent",
                           "changed 1: status,nextRetryAt,updatedAt,bytesSent"}
            << QStringList{"b", "a", "c"};
        QTest::addRow("a new item pushes the oldest out of the window")
            << QStringList{"fill o 20"} << QStringList{"enqueue x"} << QStringList{"removed 19..19", "inserted 0..0"}
            << QStringList{"x", "o19..o01"};
        // The window holds o20 to o01, so o00 is new to the view and comes as an insertion, not a
        // move. The last row, o01, goes first, which keeps the rows within 20 at every signal.
        QTest::addRow("an item from beyond the window comes back")
            << QStringList{"fill o 21"} << QStringList{"uploading o00"}
            << QStringList{"removed 19..19", "inserted 0..0"} << QStringList{"o00", "o20..o02"};
        // With o20 in row 0, o10 is in row 10. Once it is gone, o00 from beyond the window fills
        // the free row 19.
        QTest::addRow("a removal lets the next older one in")
            << QStringList{"fill o 21"} << QStringList{"remove o10"}
            << QStringList{"removed 10..10", "inserted 19..19"} << QStringList{"o20..o11", "o09..o00"};
        // The window shows n19 to n00 until the retry gives all the failed o items a newer time at
        // once. No row of the old window is left in the new one, so a reset is expected instead of
        // forty single signals.
        QTest::addRow("a whole new window in one change resets")
            << QStringList{"fill o 20", "failall o 20", "fill n 20"} << QStringList{"retry"}
            << QStringList{"reset"} << QStringList{"o19..o00"};
    }

    void followsTheQueue()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);
        QFETCH(QStringList, rows);
        Rig rig;
        for (const QString& step : setup) {
            rig.run(step);
        }
        // Made after the setup, so the log holds nothing but the signals of the steps.
        Mirror mirror(rig.model);
        for (const QString& step : steps) {
            rig.run(step);
            // After every change: the model is the queue's window, and so is the view's copy.
            QCOMPARE(mirror.names, rig.queueNames());
            QVERIFY(mirror.items == rig.queue.recentItems());
        }
        QCOMPARE(mirror.log, told);
        // The checks in the loop only show that queue, model and copy agree; this one holds the
        // queue's own order against the table.
        QCOMPARE(rig.queueNames(), expand(rows));
        QStringList modelNames;
        for (int row = 0; row < rig.model.rowCount(); ++row) {
            modelNames << nameAt(rig.model, row);
        }
        QCOMPARE(modelNames, expand(rows));
    }

    // What a card reads from a row: a photo's thumbnail is its file, a video has none;
    // bytes only while uploading, each upload its own.
    void rolesOfARow()
    {
        using Model = RecentUploadsModel;
        Rig rig;
        rig.run(QStringLiteral("enqueue photo.jpg"));
        rig.run(QStringLiteral("tick"));
        rig.run(QStringLiteral("enqueue clip.mp4"));
        rig.run(QStringLiteral("tick"));
        rig.run(QStringLiteral("uploading photo.jpg"));
        rig.run(QStringLiteral("uploading clip.mp4"));
        rig.model.setProgress(rig.idOf(QStringLiteral("photo.jpg")), 100, 1000);
        rig.model.setProgress(rig.idOf(QStringLiteral("clip.mp4")), 7, 70);
        // Looks the row up anew on each call, because a status change can move the item; an index
        // taken before such a change must not be used after it.
        const auto row = [&rig](const QString& name) {
            return rig.model.index(rig.model.rowOf(rig.idOf(name)), 0);
        };
        const QModelIndex photo = row(QStringLiteral("photo.jpg"));
        const QModelIndex clip = row(QStringLiteral("clip.mp4"));
        QCOMPARE(photo.data(Qt::DisplayRole).toString(), QStringLiteral("photo.jpg"));
        QCOMPARE(photo.data(Model::PathRole).toString(), kFolder + QStringLiteral("photo.jpg"));
        QCOMPARE(photo.data(Model::ThumbnailPathRole).toString(), kFolder + QStringLiteral("photo.jpg"));
        QCOMPARE(clip.data(Model::ThumbnailPathRole).toString(), QString());
        QCOMPARE(photo.data(Model::StatusRole).toInt(), int(UploadStatus::uploading));
        QCOMPARE(photo.data(Model::AttemptsRole).toLongLong(), 1);
        QCOMPARE(photo.data(Model::UpdatedAtRole).toDateTime(), rig.clock->now());
        QCOMPARE(photo.data(Model::BytesSentRole).toLongLong(), 100);
        QCOMPARE(photo.data(Model::BytesTotalRole).toLongLong(), 1000);
        QCOMPARE(clip.data(Model::BytesSentRole).toLongLong(), 7);
        QCOMPARE(clip.data(Model::BytesTotalRole).toLongLong(), 70);
        QVERIFY(!photo.data(Model::BytesPerSecondRole).isValid()); // not half a second yet
        QVERIFY(!photo.data(Model::LastErrorRole).isValid());
        QVERIFY(!photo.data(Model::NextRetryAtRole).isValid());

        // The attempt ends: its bytes are gone, and a new attempt starts from nothing.
        rig.run(QStringLiteral("fail photo.jpg"));
        const QModelIndex failed = row(QStringLiteral("photo.jpg"));
        QVERIFY(!failed.data(Model::BytesSentRole).isValid());
        QCOMPARE(failed.data(Model::LastErrorRole).value<AppError>().detail, QStringLiteral("refused"));
        // The clock has not moved since the failure, so this is the wait after a first failed
        // attempt: ten seconds.
        QCOMPARE(failed.data(Model::NextRetryAtRole).toDateTime(), rig.clock->now().addSecs(10));
        rig.run(QStringLiteral("uploading photo.jpg"));
        // No progress has been reported for the new attempt yet, so the 100 bytes of the failed
        // one must not come back.
        QVERIFY(!row(QStringLiteral("photo.jpg")).data(Model::BytesSentRole).isValid());
        QCOMPARE(row(QStringLiteral("clip.mp4")).data(Model::BytesSentRole).toLongLong(), 7);
        QCOMPARE(row(QStringLiteral("photo.jpg")).data(Model::ItemRole).value<UploadQueueItem>(),
                 *rig.queue.item(rig.idOf(QStringLiteral("photo.jpg"))));
    }

    // Long runs of mixed changes (on a clock that often stands still, so many items
    // share a time): the view's copy, kept from the signals alone, is always the
    // queue's window.
    void randomChangesKeepTheViewsCopyRight_data()
    {
        QTest::addColumn<quint32>("seed");
        // The seed fixes the whole sequence of steps, so a failing row can be run again by itself
        // with the same changes.
        for (const quint32 seed : {1u, 2u, 3u, 4u, 5u}) {
            QTest::addRow("seed %u", seed) << seed;
        }
    }
    void randomChangesKeepTheViewsCopyRight()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        Rig rig;
        Mirror mirror(rig.model);
        // "enqueue" is listed twice to be drawn twice as often. The clock moves only on "tick",
        // one draw in nine, which is what makes many items share a time.
        const QStringList verbs{"enqueue", "enqueue", "newer", "uploading", "done", "fail", "remove", "tick", "retry"};
        for (int i = 0; i < 600; ++i) {
            const QString verb = verbs[random.bounded(int(verbs.size()))];
            // Forty names against a window of 20, so items keep leaving the window and coming
            // back.
            const QString name = QStringLiteral("f%1").arg(random.bounded(40), 2, 10, QLatin1Char('0'));
            // These verbs need an item to act on, so a name that is neither live nor in the window
            // is skipped. The others work without one, and "tick" and "retry" ignore the name they
            // are given.
            if ((verb == QLatin1String("uploading") || verb == QLatin1String("done") || verb == QLatin1String("fail")
                 || verb == QLatin1String("remove"))
                && rig.anyIdOf(name).isEmpty()) {
                continue;
            }
            rig.run(verb + QLatin1Char(' ') + name);
            QCOMPARE(mirror.names, rig.queueNames());
            QVERIFY(mirror.items == rig.queue.recentItems());
        }
        // Makes sure that the run has really exercised the signals: a run of skipped or
        // ineffective steps would pass the checks above without proving much.
        QVERIFY(mirror.log.size() > 100);
    }

    // A model made over a queue that has items starts with its window.
    void startsWithTheQueuesWindow()
    {
        Rig rig;
        rig.run(QStringLiteral("fill o 25"));
        // Gets no signal for the 25 items already there, so it must read the window itself. The
        // newest is o24 in row 0, and row 19 is then o05.
        RecentUploadsModel late(rig.queue);
        QCOMPARE(late.rowCount(), UploadQueueRepository::kRecentItemsLimit);
        QCOMPARE(nameAt(late, 0), QStringLiteral("o24"));
        QCOMPARE(nameAt(late, 19), QStringLiteral("o05"));
    }
};

QTEST_GUILESS_MAIN(RecentUploadsModelTest)
#include "recent_uploads_model_test.moc"
