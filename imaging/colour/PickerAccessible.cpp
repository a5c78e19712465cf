/*
 * Connects widgets that implement AccessiblePicker to Qt's accessibility system. A factory,
 * installed once per process, wraps each such widget in an interface that reports it as a slider.
 * The interface takes its name and value text from the widget, and NotifyPickerValueChanged sends
 * a value-change event with the current value text.
 */
#include "imaging/colour/PickerAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace {

class PickerInterface : public QAccessibleWidget {
public:
    PickerInterface(QWidget* widget, const AccessiblePicker& picker)
        : QAccessibleWidget(widget, QAccessible::Slider), picker_(picker) {}

    QString text(QAccessible::Text type) const override {
        switch (type) {
        case QAccessible::Name:
            return picker_.AccessibleName();
        case QAccessible::Value:
            return picker_.AccessibleValue();
        default:
            return QAccessibleWidget::text(type);
        }
    }

private:
    // Refers to the same object as the wrapped widget, reached through its AccessiblePicker base.
    const AccessiblePicker& picker_;
};

QAccessibleInterface* PickerFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    const auto* picker = dynamic_cast<const AccessiblePicker*>(object);
    // Returning null lets Qt try its other factories, so widgets that are not pickers keep their
    // usual interface.
    if (widget == nullptr || picker == nullptr) {
        return nullptr;
    }
    // Qt's accessibility cache owns the interface and deletes it with the widget.
    return new PickerInterface(widget, *picker);
}

} // namespace

void InstallPickerAccessibility() {
    static std::once_flag once;
    // call_once registers the factory a single time even when pickers are constructed repeatedly
    // or from several threads.
    std::call_once(once, [] { QAccessible::installFactory(PickerFactory); });
}

void NotifyPickerValueChanged(QWidget* picker) {
    // When no assistive client is active, the value text is not built at all.
    if (!QAccessible::isActive()) {
        return;
    }
    const auto* source = dynamic_cast<const AccessiblePicker*>(picker);
    if (source == nullptr) {
        return;
    }
    QAccessibleValueChangeEvent event(picker, source->AccessibleValue());
    QAccessible::updateAccessibility(&event);
}
