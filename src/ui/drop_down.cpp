/*
 * Supplies a combo box whose accessible object keeps name and value apart. Building the first
 * DropDown registers a factory with Qt's accessibility layer; when an assistive tool later asks
 * for an interface, the factory answers for this class and returns null for the rest. The
 * interface reads and operates the live widget, so it has no copy of the entries that could go
 * stale.
 */
#include "ui/drop_down.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace lumora {

namespace {

class DropDownAccessible final : public QAccessibleWidget {
public:
    explicit DropDownAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            const QString name = widget()->accessibleName();
            // Without an accessible name the chosen entry stands in, so name and value then read
            // the same.
            return name.isEmpty() ? dropDown()->currentText() : name;
        }
        case QAccessible::Value:
            return dropDown()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The pop-up's list, as with Qt's own combo box, so the entries can be read.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(dropDown()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares the underlying objects, not the interface pointers; null and anything but the
        // list give -1, mirroring child().
        return child != nullptr && child->object() == dropDown()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) {
            names << showMenuAction() << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        // Checked again here because a tool may act on names it read while the box was still
        // enabled.
        if (!widget()->isEnabled()) {
            return;
        }
        if (action == showMenuAction() || action == pressAction()) {
            // Both actions toggle: with the list open, either one closes it.
            if (dropDown()->view()->isVisible()) {
                dropDown()->hidePopup();
            } else {
                dropDown()->showPopup();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the factory builds this interface for DropDown objects alone.
    QComboBox* dropDown() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* dropDownAccessible(const QString& className, QObject* object)
{
    if (object != nullptr && object->isWidgetType()
        && className == QLatin1String(DropDown::staticMetaObject.className())) {
        return new DropDownAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

} // namespace

DropDown::DropDown(QWidget* parent)
    : QComboBox(parent)
{
    // A function-local static is initialised once, so ten drop-downs still register one factory.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&dropDownAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setMaxVisibleItems(kMaxVisibleRows);
    // A long title is elided in the field (the pop-up shows it whole) rather than
    // making the form wider than the window.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kMinimumContentsLength);
}

} // namespace lumora
