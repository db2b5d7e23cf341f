#include "features/about/about_page.h"

#include "features/settings/centred_column.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "lumora_version.h"
#include "platform/identifiers.h"

#include <QDir>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

QLabel* addLine(QVBoxLayout* layout, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(label);
    return label;
}

} // namespace

AboutPage::Facts AboutPage::buildFacts(QUrl serviceBaseUrl, QString settingsFile)
{
    return Facts{QString::fromLatin1(kVersion), std::move(serviceBaseUrl), std::move(settingsFile),
                 QUrl(QStringLiteral(LUMORA_REPORT_PROBLEM_URL))};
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
    reportLink_->setStyleSheet(QStringLiteral(
        "#lumoraReportLink { background: transparent; border: none; padding: 0; color: %1;"
        " text-decoration: underline; text-align: left; }"
        "#lumoraReportLink:focus { outline: 1px dotted %1; }").arg(theme::kBlue.name()));
    layout->addWidget(reportLink_, 0, Qt::AlignLeft);
    connect(reportLink_, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(facts_.reportProblemUrl); });
    retranslate();
}

QString AboutPage::title() const
{
    return tr2(this, QStringLiteral("About"), QStringLiteral("Über"));
}

void AboutPage::retranslate()
{
    const AppLocalizations& l10n = AppLocalizations::of(this);
    name_->setText(ids::kWindowTitle);
    version_->setText(tr2(l10n, QStringLiteral("Version %1"), QStringLiteral("Version %1")).arg(facts_.version));
    service_->setText(tr2(l10n, QStringLiteral("Service: %1"), QStringLiteral("Dienst: %1"))
                          .arg(facts_.serviceBaseUrl.toDisplayString()));
    settings_->setText(
        facts_.settingsFile.isEmpty()
            ? tr2(l10n, QStringLiteral("Settings: in the preferences store of this user"),
                  QStringLiteral("Einstellungen: im Einstellungsspeicher dieses Benutzers"))
            : tr2(l10n, QStringLiteral("Settings: %1"), QStringLiteral("Einstellungen: %1"))
                  .arg(QDir::toNativeSeparators(facts_.settingsFile)));
    key_->setText(tr2(l10n, QStringLiteral("API key: in the system keyring (entry “%1” of “%2”)"),
                      QStringLiteral("API-Schlüssel: im Schlüsselbund des Systems (Eintrag „%1“ von „%2“)"))
                      .arg(ids::kApiKeyEntry, ids::kSecretService));
    logs_->setText(tr2(l10n,
                       QStringLiteral("Logs: none are written to disk; problems at start-up are printed on the "
                                      "terminal the app was started from."),
                       QStringLiteral("Protokolle: Es wird keine Protokolldatei geschrieben; Probleme beim Start "
                                      "erscheinen im Terminal, aus dem die App gestartet wurde.")));
    const QString link = tr2(l10n, QStringLiteral("Report a problem"), QStringLiteral("Ein Problem melden"));
    reportLink_->setText(link);
    reportLink_->setAccessibleName(link);
    reportLink_->setToolTip(facts_.reportProblemUrl.toDisplayString());
}

QStringList AboutPage::shownTexts() const
{
    return {name_->text(), version_->text(), service_->text(), settings_->text(),
            key_->text(),  logs_->text(),    reportLink_->accessibleName()};
}

} // namespace lumora
