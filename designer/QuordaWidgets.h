#pragma once
// The Qt Designer plugin of the image library: the widget group "Quorda" with the library's
// controls, for Designer's widget box and for QUiLoader.

#include <QList>
#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

namespace designer {

class QuordaWidgets : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit QuordaWidgets(QObject* parent = nullptr);

    QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return widgets_; }

private:
    // Children of this object: Qt frees them with it.
    QList<QDesignerCustomWidgetInterface*> widgets_;
};

} // namespace designer
