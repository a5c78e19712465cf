#pragma once
// What Qt Designer and QUiLoader learn about one widget of the library: its class, header,
// group "Quorda", default size and help texts. A widget joins the plugin with a small class
// that passes its description here and creates the widget (see QuordaWidgets.cpp).

#include <QObject>
#include <QSize>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace designer {

struct WidgetDescription {
    QString className;   // the C++ class, also the name in the widget box
    QString includeFile; // the header a form's generated code includes
    QString objectName;  // the name Designer gives the first widget dropped on a form
    QSize defaultSize;   // the size a widget dropped on a form gets
    QString toolTip;
    QString whatsThis;
};

class WidgetPlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    WidgetPlugin(WidgetDescription description, QObject* parent);

    QString name() const override { return description_.className; }
    QString group() const override;
    QString toolTip() const override { return description_.toolTip; }
    QString whatsThis() const override { return description_.whatsThis; }
    QString includeFile() const override { return description_.includeFile; }
    QIcon icon() const override;
    bool isContainer() const override { return false; }
    QString domXml() const override;
    bool isInitialized() const override { return initialized_; }
    void initialize(QDesignerFormEditorInterface* core) override;
    // Qt Designer (not a form loader) made this plugin ready: its widgets are being designed.
    bool InDesigner() const { return inDesigner_; }

private:
    const WidgetDescription description_;
    bool initialized_ = false;
    bool inDesigner_ = false;
};

} // namespace designer
