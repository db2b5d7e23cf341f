#include "features/about/about_page.h"

#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "lumora_version.h"
#include "platform/identifiers.h"

#include <QDir>
#include <QLabel>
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
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* column = new QWidget(this);
    column->setMaximumWidth(800);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    outer->addStretch(0);
    outer->addWidget(column, 1);
    outer->addStretch(0);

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
    reportLink_ = addLine(layout, column);
    reportLink_->setTextFormat(Qt::RichText);
    reportLink_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    reportLink_->setOpenExternalLinks(true);
    layout->addStretch(1);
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
    reportLink_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(facts_.reportProblemUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                  link.toHtmlEscaped()));
    reportLink_->setAccessibleName(link);
    reportLink_->setToolTip(facts_.reportProblemUrl.toDisplayString());
}

QStringList AboutPage::shownTexts() const
{
    return {name_->text(), version_->text(), service_->text(), settings_->text(),
            key_->text(),  logs_->text(),    reportLink_->accessibleName()};
}

} // namespace lumora
