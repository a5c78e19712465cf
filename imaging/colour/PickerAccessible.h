#pragma once
// What screen readers hear from the colour pickers: each picker names itself and states its
// values as text ("Hue 120, Lightness 50 %, Saturation 100 %"), and announces changes.

#include <QString>

class QWidget;

class AccessiblePicker {
public:
    virtual ~AccessiblePicker() = default;
    virtual QString AccessibleName() const = 0;
    virtual QString AccessibleValue() const = 0;
};

// Registers the accessibility factory of the pickers with Qt (once per process).
void InstallPickerAccessibility();
// Tells assistive technology that the picker's value text changed (nothing when none listens).
void NotifyPickerValueChanged(QWidget* picker);
