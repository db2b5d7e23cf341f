/*
 * Runs chooseLanguage over a table of cases: an optional override and a list of preferred locale
 * codes go in, "de" or "en" comes out. Qt Test calls the test slot once for each row of the data
 * slot, and one comparison decides the row. The rows fix that an override settles the answer
 * alone, and that otherwise the first German or English entry wins, with German as the fallback.
 */
#include "shell/language_choice.h"

#include <QTest>

using lumora::chooseLanguage;

class LanguageChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choosesFirstSupportedCandidate_data()
    {
        QTest::addColumn<std::optional<QString>>("languageOverride");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::addRow("french then english") << none << QStringList{"fr-FR", "en-US"} << "en";
        QTest::addRow("french only") << none << QStringList{"fr-FR"} << "de";
        QTest::addRow("nothing listed") << none << QStringList{} << "de";
        QTest::addRow("german of austria") << none << QStringList{"de-AT", "en-GB"} << "de";
        QTest::addRow("underscore form") << none << QStringList{"it_IT", "en_GB"} << "en";
        QTest::addRow("english before german") << none << QStringList{"en", "de"} << "en";
        QTest::addRow("garbage then english") << none << QStringList{"", "zz-QQ", "en"} << "en";
        QTest::addRow("override en beats system") << std::optional<QString>("en") << QStringList{"de-DE"} << "en";
        QTest::addRow("override de beats system") << std::optional<QString>("de") << QStringList{"en-US"} << "de";
        QTest::addRow("override neither: german, not the system's")
            << std::optional<QString>("fr") << QStringList{"en-US"} << "de";
        // A present but empty override still counts as one: the English system list is not
        // consulted.
        QTest::addRow("empty override: german") << std::optional<QString>("") << QStringList{"en-US"} << "de";
    }
    void choosesFirstSupportedCandidate()
    {
        QFETCH(std::optional<QString>, languageOverride);
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(chooseLanguage(languageOverride, preferred), expected);
    }
};

#include "language_choice_test.moc"
QTEST_MAIN(LanguageChoiceTest)
