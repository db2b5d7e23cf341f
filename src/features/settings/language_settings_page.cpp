#include "features/settings/language_settings_page.h"

#include "app/app_controller.h"
#include "ui/theme.h"
#include "features/settings/centred_column.h"
#include "ui/l10n/app_localizations.h"
#include "features/status/error_texts.h"
#include "core/error.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace lumora {

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kGerman = QStringLiteral("de");

// A single-choice option whose mark only the page moves: a click reports the choice
// but does not check the option, because the mark follows the stored language. A
// screen reader's Toggle action checks it directly; the page takes that back at once
// and treats it as the choice it is.
class ChoiceOption final : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void nextCheckState() override {}
};

} // namespace

LanguageSettingsPage::LanguageSettingsPage(std::shared_ptr<AppController> controller, QWidget* parent)
    : Page(parent)
    , controller_(std::move(controller))
    , selectedCode_(controller_->settings().languageCode)
{
    const CentredColumn body = makeCentredColumn(this);
    auto* card = new QFrame(body.column);
    theme::setStyleProperty(card, "lumoraCard", true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 10, 16, 10);
    cardLayout->setSpacing(4);
    englishOption_ = new ChoiceOption(card);
    germanOption_ = new ChoiceOption(card);
    options_ = new QButtonGroup(this);
    options_->setExclusive(true);
    for (QRadioButton* option : {englishOption_, germanOption_}) {
        option->setCursor(Qt::PointingHandCursor);
        option->setMinimumHeight(40);
        options_->addButton(option);
        cardLayout->addWidget(option);
    }
    body.layout->addWidget(card);

    errorLine_ = new QLabel(body.column);
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    errorLine_->hide();
    body.layout->addWidget(errorLine_);

    const auto choose = [this](QRadioButton* option, const QString& code) {
        connect(option, &QRadioButton::clicked, this, [this, code] { _saveLanguage(code); });
        connect(option, &QRadioButton::toggled, this, [this, code](bool checked) {
            if (checked && !redrawingMarks_) {
                redrawMarks(); // the mark moves once the choice is stored
                _saveLanguage(code);
            }
        });
    };
    choose(englishOption_, kEnglish);
    choose(germanOption_, kGerman);
    retranslate();
}

QString LanguageSettingsPage::title() const
{
    return tr("Language");
}

void LanguageSettingsPage::retranslate()
{
    const QString english = tr("English");
    const QString german = tr("German");
    englishOption_->setText(english);
    englishOption_->setAccessibleName(english);
    germanOption_->setText(german);
    germanOption_->setAccessibleName(german);
    errorLine_->setVisible(failure_.has_value());
    errorLine_->setText(failure_.has_value() ? tr("The language could not be saved: %1").arg(localizedError(*failure_))
                                             : QString());
    errorLine_->setAccessibleName(errorLine_->text());
    redrawMarks();
}

void LanguageSettingsPage::redrawMarks()
{
    // An exclusive group refuses to uncheck its checked option, and a page without a
    // saved language marks neither.
    const QScopedValueRollback<bool> redrawing(redrawingMarks_, true);
    options_->setExclusive(false);
    englishOption_->setChecked(selectedCode_ == kEnglish);
    germanOption_->setChecked(selectedCode_ == kGerman);
    options_->setExclusive(true);
}

QCoro::Task<void> LanguageSettingsPage::_saveLanguage(QString code)
{
    QPointer<LanguageSettingsPage> self(this);
    const std::shared_ptr<AppController> controller = controller_;
    std::optional<AppError> failure;
    try {
        AppSettings updated = controller->settings().copyWith(std::nullopt, code);
        // Once stored, the application switches to the code (also when the page went
        // away meanwhile): it follows the saved settings.
        co_await controller->saveSettings(std::move(updated));
    } catch (...) {
        failure = errorValue(std::current_exception());
    }
    if (failure.has_value()) {
        if (self) {
            self->failure_ = failure;
            self->retranslate();
            Q_EMIT self->saveFailed(self->errorLine_->text());
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    failure_.reset();
    selectedCode_ = code;
    retranslate();
    Q_EMIT languageSaved(code);
}

} // namespace lumora
