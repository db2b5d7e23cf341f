#pragma once
// The settings page's choice "Uploads at the same time": 1 to 6 files sent at once,
// 3 by default. Written at once and used from the next upload that starts; one that
// cannot be written is undone on the control.

#include <QWidget>

#include <memory>

class QLabel;
class QSpinBox;

namespace lumora {

class AppController;

class UploadsAtOnceChoice final : public QWidget {
    Q_OBJECT
public:
    explicit UploadsAtOnceChoice(std::shared_ptr<AppController> controller, QWidget* parent = nullptr);

    QSpinBox* spinBox() const { return spinBox_; }
    QLabel* label() const { return label_; }
    void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<AppController> controller_;
    QLabel* label_ = nullptr;
    QSpinBox* spinBox_ = nullptr;
};

} // namespace lumora
