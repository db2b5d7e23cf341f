#pragma once
// A small outlined display of one queue counter: "Queued: 3".

#include <QFrame>

class QLabel;

namespace lumora {

class CounterChip final : public QFrame {
    Q_OBJECT
public:
    explicit CounterChip(QWidget* parent = nullptr);

    void setCount(const QString& label, int count);
    QString text() const;

private:
    QLabel* text_ = nullptr;
};

} // namespace lumora
