#pragma once
// The language choice: one card with "English" and "German". The option whose code
// is the selected language code is marked; with no code saved, neither is. Choosing
// one stores the code through the controller, and the application switches to it
// once it is stored (it follows the controller's saved settings); only then does the
// mark move. If storing fails, nothing switches, the mark
// stays, and the failure is shown below the card.
//
// languageSaved() fires after a choice was stored and switched on, saveFailed() when
// storing it failed.

#include "core/error.h"
#include "ui/page.h"

#include <QCoroTask>

#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace lumora {

class AppController;

class LanguageSettingsPage final : public Page {
    Q_OBJECT
public:
    explicit LanguageSettingsPage(std::shared_ptr<AppController> controller, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;

    const std::optional<QString>& selectedLanguageCode() const { return selectedCode_; }
    QRadioButton* englishOption() const { return englishOption_; }
    QRadioButton* germanOption() const { return germanOption_; }
    QButtonGroup* options() const { return options_; }
    QLabel* errorLine() const { return errorLine_; }

    // Stores `code` ("en" or "de"), switches the application to it, marks it.
    QCoro::Task<void> _saveLanguage(QString code);

Q_SIGNALS:
    void languageSaved(const QString& code);
    void saveFailed(const QString& message);

private:
    void redrawMarks();

    std::shared_ptr<AppController> controller_;
    std::optional<QString> selectedCode_;
    std::optional<AppError> failure_; // the failure of the last choice, worded at each redraw
    bool redrawingMarks_ = false;
    QButtonGroup* options_ = nullptr; // one exclusive group, so they read as one choice
    QRadioButton* englishOption_ = nullptr;
    QRadioButton* germanOption_ = nullptr;
    QLabel* errorLine_ = nullptr;
};

} // namespace lumora
