// The Designer plugin as Qt Designer and QUiLoader use it: loaded from the build tree, its
// widget group, the widgets it creates with their default sizes and properties, and a form
// whose property values arrive in the widgets.
#include "platform/gdi/Color.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QUiLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads the plugin library at the path from the build definition and returns its collection
// interface. Each call uses a new QPluginLoader. A load failure is recorded as a test failure with
// the loader's error text.
QDesignerCustomWidgetCollectionInterface* Collection() {
    // The instance stays alive, owned by Qt's plugin registry, after the loader is gone.
    QPluginLoader loader(QStringLiteral(QUORDA_DESIGNER_PLUGIN));
    QObject* instance = loader.instance();
    EXPECT_NE(instance, nullptr) << loader.errorString().toStdString();
    // qobject_cast gives null both when there is no instance and when the plugin does not
    // implement the collection interface.
    return qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance);
}

// Searches the collection by widget name and returns the first match, or null when none has that
// name.
QDesignerCustomWidgetInterface* WidgetNamed(const QString& name) {
    for (QDesignerCustomWidgetInterface* widget : Collection()->customWidgets()) {
        if (widget->name() == name) {
            return widget;
        }
    }
    return nullptr;
}

// A property's value as text: an enum by its key, so the test reads like a form.
std::string Shown(const QObject& object, const char* name) {
    const QMetaObject* meta = object.metaObject();
    const int index = meta->indexOfProperty(name);
    // A missing property yields a marker string instead of failing, so the mismatch shows which
    // name was wrong.
    if (index < 0) {
        return "<no property>";
    }
    const QMetaProperty property = meta->property(index);
    const QVariant value = property.read(&object);
    if (property.isEnumType()) {
        // Maps the stored integer back to its key; a value the enum does not have gives null,
        // which is shown as a marker.
        const char* key = property.enumerator().valueToKey(value.toInt());
        return key != nullptr ? key : "<no key>";
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? "true" : "false";
    }
    // Other values use QVariant's text conversion, so a colour stored as an integer compares
    // against its decimal string, as the rows build with std::to_string.
    return value.toString().toStdString();
}

using Properties = std::map<std::string, std::string>;

// One row per widget: its class, the header Designer writes into generated code, the size of a
// newly dropped widget, the default property texts as Shown gives them, and for each enum property
// a name:key1,key2 string as EnumKeys builds it.
struct WidgetCase {
    const char* className;
    const char* includeFile;
    QSize size;
    Properties defaults;
    std::vector<std::string> enumKeys; // keys of its enum properties, in declaration order
};

// A function-local static built on first use. The rows follow the collection's order, and the form
// test reuses row 4, the ruler, for its defaults.
const std::vector<WidgetCase>& Widgets() {
    static const std::vector<WidgetCase> cases = {
        {"QVLayerImage",
         "imaging/views/QVLayerImage.h",
         {105, 105},
         {{"Color", std::to_string(gdi::clBtnFace)},
          {"CoordinationTransfer", "false"},
          {"Grid", "false"},
          {"GridColor", "0"},
          {"GridGapX", "1"},
          {"GridGapY", "1"},
          {"GridMark", "0"},
          {"GridMarkColor", "0"},
          {"BorderColor", "0"},
          {"ParentImage", ""}},
         {}},
        {"QVWeaveImage",
         "imaging/views/QVWeaveImage.h",
         {105, 105},
         {{"Color", std::to_string(gdi::clBtnFace)},
          {"Grid", "false"},
          {"GridGapX", "1"},
          {"GridGapY", "1"},
          {"BorderColor", "0"},
          {"Repeat", "false"},
          {"ParentImage", ""}},
         {}},
        {"QVHLS",
         "imaging/colour/QVHLS.h",
         {300, 200},
         {{"Color", "0"}, {"Hue", "0"}, {"Lig", "0"}, {"Sat", "0"}, {"Kind", "HSeparation"}},
         {"Kind:HSeparation,VSeparation,Union"}},
        {"QVCMY",
         "imaging/colour/QVCMY.h",
         {300, 150},
         {{"Kind", "Horizontal"},
          {"Color", std::to_string(0xFFFFFF)},
          {"Cyan", "0"},
          {"Magenta", "0"},
          {"Yellow", "0"}},
         {"Kind:Horizontal,Vertical"}},
        {"QVRuler2D",
         "imaging/ruler/QVRuler2D.h",
         {200, 200},
         {{"AUnit", "uDot"},
          {"Color", std::to_string(gdi::clBtnFace)},
          {"CoordinateSystem", "csTopLeft"},
          {"DPI", "160"},
          {"Degree", "true"},
          {"Thick", "24"}},
         {"AUnit:uDot,uInch,uCm", "CoordinateSystem:csTopLeft,csBottomLeft,csBottomRight"}},
    };
    return cases;
}

// Builds name:key1,key2,… from the property's enumerator, with keys in declaration order. The
// property index is used without a check, so name must be an existing enum property.
std::string EnumKeys(const QObject& object, const std::string& name) {
    const QMetaProperty property =
        object.metaObject()->property(object.metaObject()->indexOfProperty(name.c_str()));
    std::string keys = name + ":";
    for (int i = 0; i < property.enumerator().keyCount(); ++i) {
        keys += std::string(i > 0 ? "," : "") + property.enumerator().key(i);
    }
    return keys;
}

// Every widget must be in one group, must not be a container, must have a tooltip, and must name
// its own class in its domXml. The names must also come in exactly the listed order.
TEST(DesignerPlugin, GroupQuordaListsTheWidgets) {
    QDesignerCustomWidgetCollectionInterface* collection = Collection();
    // Asserted first, so the loop below never runs on a null collection.
    ASSERT_NE(collection, nullptr) << "the plugin is not a custom widget collection";
    std::vector<std::string> names;
    for (QDesignerCustomWidgetInterface* widget : collection->customWidgets()) {
        names.push_back(widget->name().toStdString());
        SCOPED_TRACE(names.back());
        EXPECT_EQ(widget->group(), QStringLiteral("Quorda"));
        EXPECT_FALSE(widget->isContainer());
        EXPECT_FALSE(widget->toolTip().isEmpty());
        // domXml is the snippet Designer puts into a form, so it must create the widget's own
        // class and not some other one.
        EXPECT_TRUE(widget->domXml().contains(QStringLiteral("class=\"%1\"").arg(widget->name())))
            << widget->domXml().toStdString();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"QVLayerImage", "QVWeaveImage", "QVHLS", "QVCMY",
                                               "QVRuler2D"}));
}

// For each row, this checks the header, the size in domXml, the size of the created widget and
// every default property. Each property must also be writable and designable, so Designer can show
// and save it.
TEST(DesignerPlugin, CreatesEachWidgetWithItsSizeAndDefaults) {
    QWidget form;
    for (const WidgetCase& row : Widgets()) {
        SCOPED_TRACE(row.className);
        QDesignerCustomWidgetInterface* plugin = WidgetNamed(QString::fromLatin1(row.className));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->includeFile().toStdString(), row.includeFile);
        // The size Designer gives a dropped widget is the one the widget makes for itself.
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("<width>(\\d+)</width><height>(\\d+)</height>"))
                .match(plugin->domXml());
        ASSERT_TRUE(size.hasMatch()) << plugin->domXml().toStdString();
        // The two captures are width and height: for QVHLS, <width>300</width><height>200</height>
        // gives QSize(300, 200).
        EXPECT_EQ(QSize(size.captured(1).toInt(), size.captured(2).toInt()), row.size);

        // Created with the form as its Qt parent, as the next check confirms, so it is deleted
        // together with the form.
        QWidget* widget = plugin->createWidget(&form);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parent(), &form);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        EXPECT_EQ(widget->size(), row.size);
        for (const auto& [name, value] : row.defaults) {
            SCOPED_TRACE(name);
            const int index = widget->metaObject()->indexOfProperty(name.c_str());
            ASSERT_GE(index, 0);
            const QMetaProperty property = widget->metaObject()->property(index);
            EXPECT_TRUE(property.isWritable());
            EXPECT_TRUE(property.isDesignable());
            EXPECT_EQ(Shown(*widget, name.c_str()), value);
        }
        for (const std::string& keys : row.enumKeys) {
            // The property name is the part before the colon, for example AUnit from
            // AUnit:uDot,uInch,uCm.
            const std::string name = keys.substr(0, keys.find(':'));
            EXPECT_EQ(EnumKeys(*widget, name), keys);
        }
    }
}

// Enum properties written as a form would, by key; a key the enum does not have is refused.
TEST(DesignerPlugin, EnumPropertiesTakeKeys) {
    QWidget form;
    QWidget* ruler = WidgetNamed(QStringLiteral("QVRuler2D"))->createWidget(&form);
    ASSERT_NE(ruler, nullptr);
    // A string that matches a key is accepted for an enum property, and it then reads back as that
    // key.
    EXPECT_TRUE(ruler->setProperty("AUnit", QStringLiteral("uCm")));
    EXPECT_EQ(Shown(*ruler, "AUnit"), "uCm");
    // An unknown key makes setProperty return false and leaves the earlier value in place.
    EXPECT_FALSE(ruler->setProperty("AUnit", QStringLiteral("uMile")));
    EXPECT_EQ(Shown(*ruler, "AUnit"), "uCm");
    // An integer is taken as the enum value: 2 is the third key in declaration order,
    // csBottomRight.
    EXPECT_TRUE(ruler->setProperty("CoordinateSystem", 2));
    EXPECT_EQ(Shown(*ruler, "CoordinateSystem"), "csBottomRight");
}

// Fixture that loads the form file named by the build through QUiLoader. Plugin paths are reduced
// to the plugin's build directory, so only that directory supplies the custom widgets.
class DesignerForm : public testing::Test {
protected:
    void SetUp() override {
        QUiLoader loader;
        loader.clearPluginPaths();
        loader.addPluginPath(QStringLiteral(QUORDA_DESIGNER_PLUGIN_DIR));
        // Stops here when the loader cannot see the plugin, so the cause is reported here and not
        // later as wrong widget classes.
        ASSERT_TRUE(loader.availableWidgets().contains(QStringLiteral("QVRuler2D")));
        QFile file(QStringLiteral(QUORDA_DESIGNER_FORM));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The fixture owns the loaded form, which in turn owns its child widgets.
        form_.reset(loader.load(&file));
        ASSERT_NE(form_, nullptr) << loader.errorString().toStdString();
    }

    // The named widget of the form; it must be of its own class, not a placeholder.
    QWidget& Child(const char* name, const char* className) {
        // findChild searches every descendant by object name, not only direct children.
        QWidget* child = form_->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        if (child != nullptr) {
            EXPECT_STREQ(child->metaObject()->className(), className) << name;
            return *child;
        }
        // After a failed lookup, the form itself is returned, so callers still get a reference;
        // the recorded failure already marks the test.
        return *form_;
    }

    std::unique_ptr<QWidget> form_;
};

// Each case names a widget in the form file, and the listed properties must read back as given.
// The plainRuler row expects exactly the QVRuler2D defaults from Widgets().
TEST_F(DesignerForm, SetValuesArriveAndTheRestKeepTheirDefaults) {
    struct Case {
        const char* name;
        const char* className;
        QSize size;
        Properties values;
    };
    // Cyan 200, Magenta 0, Yellow 10 as a colour value: red in the low byte.
    const unsigned cmyColor = (255 - 200) + (255 - 0) * 256 + (255 - 10) * 65536;
    // In the green case the given Color and the values agree: hue 120, lightness 50 and saturation
    // 100 is 0x00FF00, with red in the low byte.
    const Case cases[] = {
        {"hls",
         "QVHLS",
         {240, 240},
         {{"Hue", "120"}, {"Lig", "40"}, {"Sat", "75"}, {"Kind", "Union"}}},
        {"green",
         "QVHLS",
         {300, 200},
         {{"Color", std::to_string(0x00FF00)},
          {"Hue", "120"},
          {"Lig", "50"},
          {"Sat", "100"},
          {"Kind", "HSeparation"}}},
        {"cmy",
         "QVCMY",
         {160, 260},
         {{"Kind", "Vertical"},
          {"Cyan", "200"},
          {"Magenta", "0"},
          {"Yellow", "10"},
          {"Color", std::to_string(cmyColor)}}},
        {"ruler",
         "QVRuler2D",
         {260, 260},
         {{"AUnit", "uInch"},
          {"CoordinateSystem", "csBottomRight"},
          {"DPI", "96"},
          {"Degree", "false"},
          {"Thick", "24"}}},
        {"plainRuler", "QVRuler2D", {200, 200}, Widgets()[4].defaults},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QWidget& widget = Child(row.name, row.className);
        EXPECT_EQ(widget.size(), row.size);
        for (const auto& [name, value] : row.values) {
            EXPECT_EQ(Shown(widget, name.c_str()), value) << name;
        }
    }
}

// The form gives Color before Hue, Lig and Sat: the values win and the colour follows them.
TEST_F(DesignerForm, HLSColourFollowsTheValuesGivenAfterIt) {
    const QWidget& hls = Child("hls", "QVHLS");
    const unsigned color = hls.property("Color").toUInt();
    // The form's hue, saturation and lightness scaled to 0..1: 120/360, 0.75 and 0.40.
    const QColor expected = QColor::fromHslF(120.0 / 360.0, 0.75, 0.40);
    // Red is the low byte and blue the third. Each byte may differ by 1 from QColor's, to allow
    // for rounding.
    EXPECT_NEAR(static_cast<int>(color & 0xFF), expected.red(), 1);
    EXPECT_NEAR(static_cast<int>((color >> 8) & 0xFF), expected.green(), 1);
    EXPECT_NEAR(static_cast<int>((color >> 16) & 0xFF), expected.blue(), 1);
}

// A form links a repeat view to a layered view by name through ParentImage; the repeat view
// comes first, so the link is made when it is first needed.
TEST(DesignerPlugin, FormLinksARepeatViewToItsLayeredView) {
    // An inline form: repeat names layers before layers is declared, and alone sets no link at
    // all.
    QByteArray ui = R"(<ui version="4.0">
 <class>Views</class>
 <widget class="QWidget" name="Views">
  <widget class="QVWeaveImage" name="repeat">
   <property name="ParentImage" stdset="0"><string>layers</string></property>
  </widget>
  <widget class="QVLayerImage" name="layers">
   <property name="GridGapX" stdset="0"><double>4.000000000000000</double></property>
  </widget>
  <widget class="QVWeaveImage" name="alone"/>
 </widget>
</ui>
)";
    QBuffer buffer(&ui);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(QStringLiteral(QUORDA_DESIGNER_PLUGIN_DIR));
    // Held in a unique_ptr, so the form and its children are freed when the test ends.
    const std::unique_ptr<QWidget> form(loader.load(&buffer));
    ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
    QWidget* repeat = form->findChild<QWidget*>(QStringLiteral("repeat"));
    QWidget* layers = form->findChild<QWidget*>(QStringLiteral("layers"));
    QWidget* alone = form->findChild<QWidget*>(QStringLiteral("alone"));
    ASSERT_NE(repeat, nullptr);
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_STREQ(repeat->metaObject()->className(), "QVWeaveImage");
    EXPECT_EQ(Shown(*repeat, "ParentImage"), "layers");
    // ParentImageLink resolves the name to the widget object, so the link exists even though
    // layers was created after repeat.
    EXPECT_EQ(repeat->property("ParentImageLink").value<QObject*>(), layers);
    // When no name is given there is no link, and the name stays empty.
    EXPECT_EQ(alone->property("ParentImageLink").value<QObject*>(), nullptr);
    EXPECT_EQ(Shown(*alone, "ParentImage"), "");
    // The link is a form setting; the object itself is not stored.
    const QMetaObject* meta = repeat->metaObject();
    EXPECT_TRUE(meta->property(meta->indexOfProperty("ParentImage")).isStored());
    EXPECT_FALSE(meta->property(meta->indexOfProperty("ParentImageLink")).isStored());
}

} // namespace
