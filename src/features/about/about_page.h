#pragma once
// The About page, opened from the side menu: the program's version, the service it
// talks to, where its settings, the API key and its messages are kept, and where to
// report a problem (the README asks for the version in every report).

#include "ui/page.h"

#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace lumora {

class AboutPage final : public Page {
    Q_OBJECT
public:
    struct Facts {
        QString version;            // the project's version, fixed at build time
        QUrl serviceBaseUrl;        // the service's base URL, fixed at build time
        QString settingsFile;       // empty when the preferences live elsewhere
        QUrl reportProblemUrl;
        QString logFolder;          // where the log is written
        // Composes the diagnostics report (empty: the page offers none).
        std::function<QString()> diagnostics;
    };

    // The facts of this build and this machine's preferences store.
    static Facts buildFacts(QUrl serviceBaseUrl, QString settingsFile, QString logFolder = QString(),
                            std::function<QString()> diagnostics = {});

    explicit AboutPage(Facts facts, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;

    // The page's texts as shown, top to bottom (for tests and screen readers).
    QStringList shownTexts() const;
    // A link-like button: one tab stop that opens the page in the browser.
    QPushButton* reportLink() const { return reportLink_; }
    QPushButton* saveDiagnosticsButton() const { return saveDiagnostics_; }

    // Writes the diagnostics report to `path` (readable by the user alone) and says on
    // the page where it went or why it could not be written. True when written.
    bool saveDiagnosticsTo(const QString& path);

private:
    Facts facts_;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* service_ = nullptr;
    QLabel* settings_ = nullptr;
    QLabel* key_ = nullptr;
    QLabel* logs_ = nullptr;
    QPushButton* reportLink_ = nullptr;
    QPushButton* saveDiagnostics_ = nullptr;
    QLabel* diagnosticsResult_ = nullptr;
    // The last save: where it went, or why it failed (kept as facts, worded at each
    // retranslation).
    std::optional<QString> savedTo_;
    std::optional<QString> saveFailure_;

    void chooseDiagnosticsFile();
};

} // namespace lumora
