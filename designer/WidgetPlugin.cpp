/*
 * Implements Designer's interface for one widget from its WidgetDescription. Name, tool tip, help
 * text and header come straight from the description, while the group and the empty icon are
 * fixed. domXml builds the form fragment Designer drops, from the class, object name and default
 * size.
 */
#include "designer/WidgetPlugin.h"

#include <QIcon>

#include <utility>

namespace designer {

WidgetPlugin::WidgetPlugin(WidgetDescription description, QObject* parent)
    : QObject(parent), description_(std::move(description)) {}

QString WidgetPlugin::group() const {
    return QStringLiteral("Quorda");
}

QIcon WidgetPlugin::icon() const {
    return {};
}

// The widget as Designer drops it on a form: its class, first object name and default size.
QString WidgetPlugin::domXml() const {
    return QStringLiteral("<ui language=\"c++\">\n"
                          " <widget class=\"%1\" name=\"%2\">\n"
                          "  <property name=\"geometry\">\n"
                          "   <rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect>\n"
                          "  </property>\n"
                          " </widget>\n"
                          "</ui>\n")
        .arg(description_.className, description_.objectName)
        .arg(description_.defaultSize.width())
        .arg(description_.defaultSize.height());
}

void WidgetPlugin::initialize(QDesignerFormEditorInterface* core) {
    initialized_ = true;
    // A null core leaves InDesigner false; initialized_ is set either way.
    inDesigner_ = core != nullptr;
}

} // namespace designer
