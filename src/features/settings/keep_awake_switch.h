#pragma once
// The settings page's switch "Keep the computer awake while uploads are waiting": on
// by default; while on (and watching, with uploads pending) an idle computer does not
// suspend. Written at once; one that cannot be written is undone on the switch.

#include <QWidget>

#include <memory>

namespace lumora {

class AppController;
class SwitchButton;

class KeepAwakeSwitch final : public QWidget {
    Q_OBJECT
public:
    explicit KeepAwakeSwitch(std::shared_ptr<AppController> controller, QWidget* parent = nullptr);

    SwitchButton* button() const { return button_; }
    void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<AppController> controller_;
    SwitchButton* button_ = nullptr;
};

} // namespace lumora
