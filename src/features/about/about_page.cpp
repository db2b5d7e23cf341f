/*
 * Builds a page of selectable text lines, a browser link and, when a diagnostics callback was
 * given, a button that saves its report. The constructor creates the widgets without text and ends
 * in retranslate, which words them from facts_ and the result of the last save. A save runs from
 * the button through a window-modal file dialog to saveDiagnosticsTo, which records success or
 * failure and calls retranslate again. The save widgets stay null without a callback, so code that
 * uses them checks saveDiagnostics_ first.
 */
#include "features/about/about_page.h"

#include "features/settings/centred_column.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "lumora_version.h"
#include "platform/identifiers.h"

#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace lumora {

namespace {

// The label starts empty and goes below what the layout already holds, so the order of calls is
// the order on the page.
QLabel* addLine(QVBoxLayout* layout, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(label);
    return label;
}

} // namespace

AboutPage::Facts AboutPage::buildFacts(QUrl serviceBaseUrl, QString settingsFile, QString logFolder,
                                       std::function<QString()> diagnostics)
{
    // The values follow the declaration order of Facts. settingsFile and logFolder are both
    // QString, so swapping them would still compile.
    return Facts{QString::fromLatin1(kVersion), std::move(serviceBaseUrl), std::move(settingsFile),
                 QUrl(QStringLiteral(LUMORA_REPORT_PROBLEM_URL)), std::move(logFolder), std::move(diagnostics)};
}

AboutPage::AboutPage(Facts facts, QWidget* parent)
    : Page(parent)
    , facts_(std::move(facts))
{
    // Centred at the width of the settings pages, like every other page.
    const CentredColumn centred = makeCentredColumn(this);
    QWidget* column = centred.column;
    QVBoxLayout* layout = centred.layout;

    name_ = addLine(layout, column);
    QFont font = name_->font();
    // Scales the inherited size instead of fixing one: a 10 pt font becomes 12.5 pt.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    name_->setFont(font);
    version_ = addLine(layout, column);
    service_ = addLine(layout, column);
    settings_ = addLine(layout, column);
    key_ = addLine(layout, column);
    logs_ = addLine(layout, column);
    // A button drawn as a link: a label with a link takes the focus twice (the label,
    // then the link in it).
    reportLink_ = new QPushButton(column);
    reportLink_->setObjectName(QStringLiteral("lumoraReportLink"));
    reportLink_->setCursor(Qt::PointingHandCursor);
    // The object name in the selector keeps the rules to this one button. The single arg call
    // fills both places of %1, so text and focus outline share the colour.
    reportLink_->setStyleSheet(QStringLiteral(
        "#lumoraReportLink { background: transparent; border: none; padding: 0; color: %1;"
        " text-decoration: underline; text-align: left; }"
        "#lumoraReportLink:focus { outline: 1px dotted %1; }").arg(theme::kBlue.name()));
    layout->addWidget(reportLink_, 0, Qt::AlignLeft);
    connect(reportLink_, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(facts_.reportProblemUrl); });
    // Decided once, here: the button and its result label exist together or not at all.
    if (facts_.diagnostics) {
        saveDiagnostics_ = new QPushButton(column);
        connect(saveDiagnostics_, &QPushButton::clicked, this, &AboutPage::chooseDiagnosticsFile);
        layout->addWidget(saveDiagnostics_, 0, Qt::AlignLeft);
        diagnosticsResult_ = addLine(layout, column);
        diagnosticsResult_->hide();
    }
    // Must come last, since it sets text on the widgets made above.
    retranslate();
}

QString AboutPage::title() const
{
    return tr("About");
}

void AboutPage::retranslate()
{
    name_->setText(ids::kWindowTitle);
    version_->setText(tr("Version %1").arg(facts_.version));
    service_->setText(tr("Service: %1")
                          .arg(facts_.serviceBaseUrl.toDisplayString()));
    settings_->setText(
        facts_.settingsFile.isEmpty()
            ? tr("Settings: in the preferences store of this user")
            : tr("Settings: %1")
                  .arg(QDir::toNativeSeparators(facts_.settingsFile)));
    key_->setText(tr("API key: in the system keyring (entry “%1” of “%2”)")
                      .arg(ids::kApiKeyEntry, ids::kSecretService));
    logs_->setText(
        facts_.logFolder.isEmpty()
            ? tr("Log: on the terminal the app was started from.")
            : tr("Log: %1 (the newest five files of about 2 MiB each; also on the terminal the app "
                 "was started from)")
                  .arg(QDir::toNativeSeparators(facts_.logFolder)));
    const QString link = tr("Report a problem");
    reportLink_->setText(link);
    reportLink_->setAccessibleName(link);
    reportLink_->setToolTip(facts_.reportProblemUrl.toDisplayString());
    if (saveDiagnostics_ != nullptr) {
        saveDiagnostics_->setText(tr("Save diagnostics…"));
        saveDiagnostics_->setToolTip(tr("A text file to attach to a problem report: versions, "
                                        "settings without the API key, the queue and the log's end"));
        // At most one of the two is set, and neither before the first save, when the label stays
        // hidden.
        if (savedTo_) {
            diagnosticsResult_->setText(tr("Diagnostics saved to %1")
                                            .arg(QDir::toNativeSeparators(*savedTo_)));
        } else if (saveFailure_) {
            diagnosticsResult_->setText(tr("The diagnostics could not be saved: %1")
                                            .arg(*saveFailure_));
        }
        diagnosticsResult_->setVisible(savedTo_ || saveFailure_);
    }
}

void AboutPage::chooseDiagnosticsFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents folder the suggestion falls back to the home folder.
    const QString suggested = (folder.isEmpty() ? QDir::homePath() : folder) + QLatin1Char('/') + ids::kApplicationName
                              + QStringLiteral("-diagnostics.txt");
    // Opened without a nested event loop: uploads and the window go on meanwhile.
    auto* dialog = new QFileDialog(window(), tr("Save diagnostics"),
                                   suggested);
    // The dialog outlives this call, so it deletes itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggested);
    dialog->setWindowModality(Qt::WindowModal);
    // A cancelled dialog does not emit this signal, so the result of an earlier save stays on the
    // page.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) {
            saveDiagnosticsTo(path);
        }
    });
    dialog->open();
}

bool AboutPage::saveDiagnosticsTo(const QString& path)
{
    // Both are cleared first, or an old success would hide a new failure: retranslate looks at
    // savedTo_ before saveFailure_.
    savedTo_.reset();
    saveFailure_.reset();
    QSaveFile file(path);
    const QByteArray report = facts_.diagnostics ? facts_.diagnostics().toUtf8() : QByteArray();
    // The order matters: QSaveFile writes to a temporary file, whose permissions are narrowed
    // before commit puts it at the chosen path. If a step fails, the chain stops before a
    // successful commit and a file already there keeps its content.
    if (file.open(QIODevice::WriteOnly) && file.write(report) == report.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.commit()) {
        savedTo_ = path;
    } else {
        saveFailure_ = file.errorString();
    }
    retranslate();
    return savedTo_.has_value();
}

QStringList AboutPage::shownTexts() const
{
    QStringList texts = {name_->text(), version_->text(), service_->text(),           settings_->text(),
                         key_->text(),  logs_->text(),    reportLink_->accessibleName()};
    if (saveDiagnostics_ != nullptr) {
        texts << saveDiagnostics_->text();
        // Asks whether the label would show if the page did, so the result is listed even while
        // the page itself is hidden.
        if (diagnosticsResult_->isVisibleTo(this)) {
            texts << diagnosticsResult_->text();
        }
    }
    return texts;
}

} // namespace lumora
