// The form of the plugin test compiled by uic: the generated code builds against the library's
// headers and gives the widgets the form's values, as QUiLoader does with the plugin.
#include "imaging/colour/QVCMY.h"
#include "imaging/colour/QVHLS.h"
#include "imaging/ruler/QVRuler2D.h"
#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"
#include "ui_Pickers.h"
#include "ui_Views.h"

#include <gtest/gtest.h>

namespace {

TEST(DesignerUicForm, GeneratedCodeSetsTheFormsValues) {
    QWidget form;
    Ui::Pickers ui;
    ui.setupUi(&form);

    EXPECT_EQ(ui.hls->Kind(), TKindHLS::Union);
    EXPECT_EQ(ui.hls->Hue(), 120);
    EXPECT_EQ(ui.hls->Lig(), 40);
    EXPECT_EQ(ui.hls->Sat(), 75);
    EXPECT_EQ(ui.green->Color(), 0x00FF00u);
    EXPECT_EQ(ui.green->Hue(), 120);
    EXPECT_EQ(ui.green->Lig(), 50);
    EXPECT_EQ(ui.green->Sat(), 100);

    EXPECT_EQ(ui.cmy->Kind(), TKindCMY::Vertical);
    EXPECT_EQ(ui.cmy->Cyan(), 200);
    EXPECT_EQ(ui.cmy->Magenta(), 0);
    EXPECT_EQ(ui.cmy->Yellow(), 10);
    EXPECT_EQ(ui.cmy->CyanLabel(), "78%");

    EXPECT_EQ(ui.ruler->AUnit(), TUnit::uInch);
    EXPECT_EQ(ui.ruler->CoordinateSystem(), TCoordinateSystem::csBottomRight);
    EXPECT_EQ(ui.ruler->DPI(), 96);
    EXPECT_FALSE(ui.ruler->Degree());
    EXPECT_EQ(ui.ruler->Thick(), 24);
    EXPECT_EQ(ui.plainRuler->AUnit(), TUnit::uDot);
    EXPECT_EQ(ui.plainRuler->DPI(), 160);
    EXPECT_TRUE(ui.plainRuler->Degree());
}

// The repeat view names the layered view that comes after it in the form; the link is made
// when the repeat view first needs its parent.
TEST(DesignerUicForm, RepeatViewFollowsTheLayeredViewItNames) {
    QWidget form;
    Ui::Views ui;
    ui.setupUi(&form);
    EXPECT_EQ(ui.layers->GridGapX, 4.0);
    EXPECT_EQ(ui.repeat->ParentImageName(), QStringLiteral("layers"));
    ASSERT_TRUE(ui.layers->Create(300, 200, 24, 0xFFFFFF, {}));
    ui.layers->SetZoom(2, 1, nullptr);
    EXPECT_EQ(ui.repeat->GetZoomIn(), 2);
    EXPECT_EQ(ui.repeat->ParentImage, ui.layers);
}

} // namespace
