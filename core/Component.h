#pragma once
// A component is owned by the component (or window) that created it and freed with it:
// the owner is the QObject parent.

#include <QObject>
#include <string>
#include <string_view>

namespace core {

class Component : public QObject {
    Q_OBJECT

public:
    explicit Component(QObject* owner = nullptr) : QObject(owner) {}

    QObject* Owner() const { return parent(); }
    std::string Name() const { return objectName().toStdString(); }
    void SetName(std::string_view name) {
        setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }

    // A caller-defined value carried with the component.
    long Tag = 0;
};

} // namespace core
