/*
 * GoogleTest tests of the order window TForm2. They cover its layout, fonts, starting state and
 * tab order, and its two stages: information first, then program, switched by Next and Back. Each
 * test gets a freshly built and shown window whose order host is the golden host, and SetUp drains
 * any pending messages. Validation is observed through the captured messages and the window size.
 * Submitting is observed through a MailReport callback and ReportBody.
 */
#include "app/Main.h"
#include "app/Controls.h"
#include "tests/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using plix::test::ClickIndicator;
using plix::test::TakeMessages;

// The 20 entries that NEXT locks, and NEXT itself.
const char* const InformationControls[] = {
    "edACompanyName",  "edOrderNumber",    "edADirectorName",
    "edATel",          "edAContactPerson", "edADemail",
    "edAFax",          "edACemail",        "Date_M",
    "Date_D",          "Date_Y",           "edCCompanyName",
    "edCDirectorName", "edAddress",        "edPlacetoinstall",
    "edCDemail",       "edCTel",           "edCContactPerson",
    "edCFax",          "edCCemail",        "Next"};

// The product boxes in OrderRecord::Products index order.
const char* const ProductBoxes[] = {"cbOrvane", "cbLisket",   "cbMopal",   "cb3D",
                                    "cbQuenzo", "cbVarnelle", "cbUlmar3D", "cbCarvessa"};

class OrderWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Default settings with the golden host, so that the page the window writes can be
        // compared with the golden file line for line.
        Settings settings = Settings::Defaults();
        settings.OrderHost = plix::test::GoldenOrderHost;
        form = std::make_unique<TForm2>(settings);
        form->show();
        // The window must be mapped before geometry, focus and mouse clicks behave as they do on
        // screen. An ASSERT failure in SetUp skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The captured message list is global, so messages left by earlier tests or by
        // construction are discarded here.
        TakeMessages();
    }

    // Looks a child up by object name. A missing name records a non-fatal failure and returns
    // null, so callers that need the widget must check it.
    template <typename Widget = QWidget> Widget* Find(const char* name) const {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void Click(const char* name) const {
        // QTest clicks at the centre of the button when no position is given.
        QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton);
    }

    // The seven fields NEXT requires, each holding a single blank.
    void FillRequired() const {
        // The fields are listed in the order Next checks them. A single typed blank is enough to
        // count as filled.
        for (const char* name : {"edACompanyName", "edOrderNumber", "edATel", "edAFax",
                                 "edCCompanyName", "edAddress", "edCTel"}) {
            QTest::keyClicks(Find<QLineEdit>(name), QStringLiteral(" "));
        }
    }

    void EnterProgramStage() const {
        FillRequired();
        Click("Next");
        // The switch to the program stage shows in the window size. Because this is a helper, a
        // failed ASSERT returns only from the helper and not from the calling test.
        ASSERT_EQ(form->size(), TForm2::ProgramClientSize);
        // An empty message list means every check passed.
        ASSERT_TRUE(TakeMessages().empty());
    }

    std::unique_ptr<TForm2> form;
};

TEST_F(OrderWindowTest, ComponentsHaveTheirNamesKindsBoundsAndCaptions) {
    struct Case {
        const char* name;
        const char* kind;
        const char* parent;
        QRect bounds; // width 0: a label sized to its caption, only the position counts
        const char* caption;
    };
    const Case cases[] = {
        {"btnClose", "QPushButton", "Form2", {488, 8, 137, 25}, "Close"},
        {"Bevel1", "app::Bevel", "Form2", {8, 40, 641, 17}, nullptr},
        {"Information", "QFrame", "Form2", {8, 48, 641, 425}, nullptr},
        {"Label2",
         "QLabel",
         "Form2",
         {29, 482, 589, 16},
         "Marked columns with \"# \" must be filled in with requried information to place this "
         "order."},
        {"Next", "QPushButton", "Form2", {8, 512, 641, 25}, "N E X T"},
        {"ProgramPannel", "QFrame", "Form2", {8, 544, 641, 193}, nullptr},
        {"Label3",
         "QLabel",
         "Form2",
         {29, 746, 589, 16},
         "Marked columns with \"# \" must be filled in with requried information to place this "
         "order."},
        {"GroupBox3", "QGroupBox", "Information", {8, 8, 625, 185}, "Distributor Information"},
        {"ACompanyName", "QLabel", "GroupBox3", {16, 30, 0, 0}, "# Company Name"},
        {"OrderNumber", "QLabel", "GroupBox3", {16, 60, 0, 0}, "# Order Number"},
        {"ADirectorName", "QLabel", "GroupBox3", {16, 90, 0, 0}, "   Director Name"},
        {"ADemail", "QLabel", "GroupBox3", {328, 88, 0, 0}, "   E-mail"},
        {"ATel", "QLabel", "GroupBox3", {16, 120, 0, 0}, "# TEL"},
        {"AFax", "QLabel", "GroupBox3", {328, 118, 0, 0}, "# FAX"},
        {"AContactPerson", "QLabel", "GroupBox3", {16, 150, 0, 0}, "   Contact Person"},
        {"ACemail", "QLabel", "GroupBox3", {328, 148, 0, 0}, "   E-mail"},
        {"ADate", "QLabel", "GroupBox3", {328, 58, 0, 0}, "# Date(M/D/Y)"},
        {"edACompanyName", "QLineEdit", "GroupBox3", {134, 28, 462, 21}, nullptr},
        {"edOrderNumber", "QLineEdit", "GroupBox3", {134, 58, 150, 21}, nullptr},
        {"edADirectorName", "QLineEdit", "GroupBox3", {134, 88, 150, 21}, nullptr},
        {"edADemail", "QLineEdit", "GroupBox3", {446, 86, 150, 21}, nullptr},
        {"edATel", "QLineEdit", "GroupBox3", {134, 118, 150, 21}, nullptr},
        {"edAFax", "QLineEdit", "GroupBox3", {446, 116, 150, 21}, nullptr},
        {"edAContactPerson", "QLineEdit", "GroupBox3", {134, 148, 150, 21}, nullptr},
        {"edACemail", "QLineEdit", "GroupBox3", {446, 146, 150, 21}, nullptr},
        {"Date_M", "QComboBox", "GroupBox3", {446, 58, 43, 21}, nullptr},
        {"Date_D", "QComboBox", "GroupBox3", {491, 58, 43, 21}, nullptr},
        {"Date_Y", "QComboBox", "GroupBox3", {536, 58, 60, 21}, nullptr},
        {"GroupBox2", "QGroupBox", "Information", {8, 200, 625, 217}, "Customer Information"},
        {"CCompanyName", "QLabel", "GroupBox2", {16, 30, 0, 0}, "# Company Name"},
        {"CDirectorName", "QLabel", "GroupBox2", {16, 60, 0, 0}, "   Director Name"},
        {"CDemail", "QLabel", "GroupBox2", {328, 60, 0, 0}, "   E-mail"},
        {"Address", "QLabel", "GroupBox2", {16, 90, 0, 0}, "# Address"},
        {"Placetoinstall", "QLabel", "GroupBox2", {16, 120, 0, 0}, "   Place to install"},
        {"CTel", "QLabel", "GroupBox2", {16, 150, 0, 0}, "# TEL"},
        {"CFax", "QLabel", "GroupBox2", {328, 150, 0, 0}, "   FAX"},
        {"CContactPerson", "QLabel", "GroupBox2", {16, 180, 0, 0}, "   Contact Person"},
        {"CCemail", "QLabel", "GroupBox2", {328, 180, 0, 0}, "   E-mail"},
        {"edCCompanyName", "QLineEdit", "GroupBox2", {134, 30, 462, 21}, nullptr},
        {"edCDirectorName", "QLineEdit", "GroupBox2", {134, 60, 150, 21}, nullptr},
        {"edCDemail", "QLineEdit", "GroupBox2", {446, 60, 150, 21}, nullptr},
        {"edAddress", "QLineEdit", "GroupBox2", {134, 90, 462, 21}, nullptr},
        {"edPlacetoinstall", "QLineEdit", "GroupBox2", {134, 120, 462, 21}, nullptr},
        {"edCTel", "QLineEdit", "GroupBox2", {134, 150, 150, 21}, nullptr},
        {"edCFax", "QLineEdit", "GroupBox2", {446, 150, 150, 21}, nullptr},
        {"edCContactPerson", "QLineEdit", "GroupBox2", {134, 180, 150, 21}, nullptr},
        {"edCCemail", "QLineEdit", "GroupBox2", {446, 180, 150, 21}, nullptr},
        {"GroupBox1", "QGroupBox", "ProgramPannel", {8, 8, 313, 177}, "# Program List "},
        {"Bevel2", "app::Bevel", "GroupBox1", {9, 118, 288, 1}, nullptr},
        {"cbOrvane", "QCheckBox", "GroupBox1", {10, 24, 97, 17}, "Orvane"},
        {"cbLisket", "QCheckBox", "GroupBox1", {10, 48, 97, 17}, "Lisket"},
        {"cbMopal", "QCheckBox", "GroupBox1", {10, 72, 97, 17}, "Mopal"},
        {"cb3D", "QCheckBox", "GroupBox1", {10, 96, 97, 17}, "Orvane - 3D"},
        {"cbQuenzo", "QCheckBox", "GroupBox1", {10, 128, 97, 17}, "Quenzo"},
        {"cbVarnelle", "QCheckBox", "GroupBox1", {162, 128, 97, 17}, "Varnelle"},
        {"cbUlmar3D", "QCheckBox", "GroupBox1", {10, 152, 97, 17}, "Ulmar3D"},
        {"cbCarvessa", "QCheckBox", "GroupBox1", {162, 152, 97, 17}, "Carvessa"},
        {"RadioGroup1", "app::RadioGroup", "ProgramPannel", {328, 8, 297, 49}, "# Type"},
        {"GroupBox4", "QGroupBox", "ProgramPannel", {328, 59, 297, 81}, "Price"},
        {"Price", "QLabel", "GroupBox4", {24, 27, 0, 0}, "# Price (CNY)   "},
        {"edPrice", "QLineEdit", "GroupBox4", {128, 24, 150, 21}, nullptr},
        {"Price1", "QLabel", "GroupBox4", {24, 51, 0, 0}, "   Price (US$)   "},
        {"edPrice1", "QLineEdit", "GroupBox4", {128, 48, 150, 21}, nullptr},
        {"btnInstall", "QPushButton", "ProgramPannel", {488, 149, 121, 28}, "Submit"},
        {"Button1", "QPushButton", "ProgramPannel", {336, 149, 121, 28}, "Back"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto* widget = Find(test.name);
        ASSERT_NE(widget, nullptr);
        // inherits compares the meta-object class name, namespaces included, which is how
        // "app::Bevel" matches.
        EXPECT_TRUE(widget->inherits(test.kind)) << widget->metaObject()->className();
        // The parent is matched by object name, and the window itself is named "Form2".
        EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), test.parent);
        // Labels are sized to their captions, so for them only the top-left corner is compared.
        if (test.bounds.width() == 0) {
            EXPECT_EQ(widget->pos(), test.bounds.topLeft());
        } else {
            EXPECT_EQ(widget->geometry(), test.bounds);
        }
        if (test.caption == nullptr) {
            continue;
        }
        QString caption;
        // The caption comes from different places by kind: a label's text, a button's text or a
        // group's title. Any other kind yields an empty caption, so an expected caption on it
        // would fail.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            caption = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            caption = button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            caption = group->title();
        }
        EXPECT_EQ(caption.toStdString(), test.caption);
    }
    EXPECT_EQ(form->windowTitle().toStdString(), "PLIX Generator");
    EXPECT_EQ(form->RadioGroup1->Count(), 2);
    // Both radio captions are compared exactly as written.
    EXPECT_EQ(form->RadioGroup1->Button(0)->text().toStdString(), "Commecial");
    EXPECT_EQ(form->RadioGroup1->Button(1)->text().toStdString(), "Educational");
}

TEST_F(OrderWindowTest, FontsHaveTheDesignedPixelHeightsAndEveryCaptionFits) {
    // The window font is 11 pixels and bold, and children inherit it. Only the two footnote labels
    // use 13 pixels.
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_TRUE(form->font().bold());
    EXPECT_EQ(form->Label2->font().pixelSize(), 13);
    EXPECT_EQ(form->Label3->font().pixelSize(), 13);
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        // Unnamed widgets, such as a combo box's inner line edit, are skipped. Radio buttons are
        // checked even without names.
        if (name.isEmpty() && qobject_cast<QRadioButton*>(widget) == nullptr) {
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        const QFontMetrics metrics(widget->font());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label's text must fit both its width and its height.
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
            EXPECT_LE(metrics.height(), label->height());
        } else if (qobject_cast<QCheckBox*>(widget) != nullptr ||
                   qobject_cast<QRadioButton*>(widget) != nullptr) {
            // The caption's room is what the indicator leaves.
            auto* button = static_cast<QAbstractButton*>(widget);
            QStyleOptionButton option;
            option.initFrom(button);
            // The contents rectangle is the room left beside the indicator, so a caption can fail
            // to fit even though it is narrower than the whole button.
            const QRect contents = button->style()->subElementRect(
                qobject_cast<QCheckBox*>(button) != nullptr ? QStyle::SE_CheckBoxContents
                                                            : QStyle::SE_RadioButtonContents,
                &option, button);
            EXPECT_LE(metrics.horizontalAdvance(button->text()), contents.width());
            EXPECT_LE(metrics.height(), contents.height());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // sizeHint covers the text plus the style's margins, so a button narrower than its
            // hint clips its caption.
            EXPECT_LE(button->sizeHint().width(), button->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            // The style computes where the title goes. Trailing blanks in a title are trimmed
            // before it is measured, while the title rectangle must still end inside the group.
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                               QStyle::SC_GroupBoxLabel, group);
            EXPECT_GE(title.width(), metrics.horizontalAdvance(group->title().trimmed()));
            EXPECT_LE(title.right(), group->width());
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            // The widest item fits the editor beside the drop-down arrow.
            int widest = 0;
            // Only the text area beside the drop-down arrow counts. For example, Date_D must fit
            // "31" into the width of its line edit.
            for (int index = 0; index < box->count(); ++index) {
                widest = std::max(widest, metrics.horizontalAdvance(box->itemText(index)));
            }
            EXPECT_LE(widest, box->lineEdit()->width());
        }
    }
    // Nothing overlaps a sibling (the bevels are lines drawn over their neighbours).
    for (QWidget* parent : std::initializer_list<QWidget*>{
             form.get(), Find("Information"), Find("GroupBox3"), Find("GroupBox2"),
             Find("ProgramPannel"), Find("GroupBox1"), Find("GroupBox4")}) {
        // Only named children take part, and bevels are left out because they are drawn across
        // their neighbours.
        QList<QWidget*> children;
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget != nullptr && !widget->objectName().isEmpty() &&
                !widget->inherits("app::Bevel")) {
                children << widget;
            }
        }
        // Each pair is compared once, so n children give n(n-1)/2 checks.
        for (qsizetype first = 0; first < children.size(); ++first) {
            for (qsizetype second = first + 1; second < children.size(); ++second) {
                EXPECT_FALSE(children[first]->geometry().intersects(children[second]->geometry()))
                    << children[first]->objectName().toStdString() << " overlaps "
                    << children[second]->objectName().toStdString();
            }
        }
    }
}

TEST_F(OrderWindowTest, StartsInTheInformationStageWithEmptyEntriesAndTodaysDate) {
    EXPECT_EQ(form->size(), TForm2::InformationClientSize);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        if (!edit->objectName().isEmpty()) {
            EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
            // No length limit: a long paste is kept whole.
            const QString longText(40000, QLatin1Char('x'));
            edit->setText(longText);
            EXPECT_EQ(edit->text(), longText);
            edit->clear();
        }
    }
    // Every widget is enabled at the start, the program panel included.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    for (const char* name : ProductBoxes) {
        EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
    }
    // -1 means that no type is chosen yet.
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), -1);

    const QDate today = QDate::currentDate();
    struct Case {
        const char* name;
        int first;
        int last;
        int initial;
    };
    // Items run from first to last inclusive, so the count is last - first + 1. For months that is
    // 12 - 1 + 1 = 12 items. The day box always holds 31 items, whatever the month.
    const Case cases[] = {{"Date_M", 1, 12, today.month()},
                          {"Date_D", 1, 31, today.day()},
                          {"Date_Y", 2004, today.year() + 1, today.year()}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto* box = Find<QComboBox>(test.name);
        EXPECT_TRUE(box->isEditable());
        // If the count differs, the ASSERT ends the test before the item loop can index past the
        // end.
        ASSERT_EQ(box->count(), test.last - test.first + 1);
        for (int index = 0; index < box->count(); ++index) {
            EXPECT_EQ(box->itemText(index), QString::number(test.first + index));
        }
        EXPECT_EQ(box->currentText(), QString::number(test.initial));
    }
}

TEST_F(OrderWindowTest, TabOrderFollowsTheContainersAndTheirTabIndexes) {
    const std::vector<QWidget*> expected = {Find("btnClose"),
                                            Find("edACompanyName"),
                                            Find("edOrderNumber"),
                                            Find("edADirectorName"),
                                            Find("edADemail"),
                                            Find("edATel"),
                                            Find("edAFax"),
                                            Find("edAContactPerson"),
                                            Find("edACemail"),
                                            Find("Date_M"),
                                            Find("Date_D"),
                                            Find("Date_Y"),
                                            Find("edCCompanyName"),
                                            Find("edCDirectorName"),
                                            Find("edCDemail"),
                                            Find("edAddress"),
                                            Find("edPlacetoinstall"),
                                            Find("edCTel"),
                                            Find("edCFax"),
                                            Find("edCContactPerson"),
                                            Find("edCCemail"),
                                            Find("cbOrvane"),
                                            Find("cbLisket"),
                                            Find("cbMopal"),
                                            Find("cb3D"),
                                            Find("cbQuenzo"),
                                            Find("cbVarnelle"),
                                            Find("cbUlmar3D"),
                                            Find("cbCarvessa"),
                                            form->RadioGroup1->Button(0),
                                            form->RadioGroup1->Button(1),
                                            Find("btnInstall"),
                                            Find("Button1"),
                                            Find("edPrice"),
                                            Find("edPrice1"),
                                            Find("Next")};
    // Walks the focus chain from btnClose round to btnClose again, keeping only the listed
    // widgets. Unlisted focusable parts are ignored, but the listed ones must appear in exactly
    // this order. The loop relies on the chain being circular.
    std::vector<QWidget*> chain;
    QWidget* widget = expected.front();
    do {
        if (std::ranges::find(expected, widget) != expected.end()) {
            chain.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != expected.front());
    EXPECT_EQ(chain, expected);
}

TEST_F(OrderWindowTest, NextWithEmptyFieldsShowsOnlyTheFirstMessage) {
    // With every field empty, only the first failed check reports, and the window stays in the
    // information stage.
    Click("Next");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{
                  "Space for 'Company Name of Distributor' is empty. Please fill in."});
    EXPECT_EQ(form->size(), TForm2::InformationClientSize);
    for (const char* name : InformationControls) {
        EXPECT_TRUE(Find(name)->isEnabled()) << name;
    }
}

// Each case empties one field while the others stay filled, so the single message names that field
// alone.
TEST_F(OrderWindowTest, NextChecksTheRequiredFieldsInOrder) {
    struct Case {
        const char* empty;
        const char* message;
    };
    const Case cases[] = {
        {"edACompanyName", "Space for 'Company Name of Distributor' is empty. Please fill in."},
        {"edOrderNumber", "Space for 'Order Number' is empty. Please fill in."},
        {"edATel", "Space for 'TEL of Distributor' is empty. Please fill in."},
        {"edAFax", "Space for 'FAX of Distributor' is empty. Please fill in."},
        {"edCCompanyName", "Space for 'Company Name of Customer' is empty. Please fill in."},
        {"edAddress", "Space for 'Address' is empty. Please fill in."},
        {"edCTel", "Space for 'TEL of Customer' is empty. Please fill in."},
    };
    FillRequired();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.empty);
        auto* edit = Find<QLineEdit>(test.empty);
        // The text is put back afterwards, so the next case again has every field filled except
        // its own.
        const QString kept = edit->text();
        edit->clear();
        Click("Next");
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{test.message});
        EXPECT_EQ(form->size(), TForm2::InformationClientSize);
        EXPECT_TRUE(form->Next->isEnabled());
        EXPECT_FALSE(edit->hasFocus()); // focus is not moved to the empty field
        edit->setText(kept);
    }
}

TEST_F(OrderWindowTest, NextWithBlanksAndFreeTextDatesEntersTheProgramStage) {
    // Blanks count as filled; optional fields and the dates are not checked.
    form->Date_M->setEditText(QStringLiteral("13"));
    form->Date_D->setEditText(QStringLiteral("xx"));
    form->Date_Y->setEditText(QString());
    EnterProgramStage();
    for (const char* name : InformationControls) {
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
    }
    for (QWidget* widget : form->ProgramPannel->findChildren<QWidget*>()) {
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    EXPECT_TRUE(form->btnClose->isEnabled());
    // Order() returns the date texts verbatim, without checking them.
    EXPECT_EQ(form->Order().DateM, "13");
    EXPECT_EQ(form->Order().DateD, "xx");
}

TEST_F(OrderWindowTest, BackKeepsTheProductPanelAndNextChecksAgain) {
    EnterProgramStage();
    // These are the second and eighth product boxes, plus the second type button.
    ClickIndicator(form->cbLisket);
    ClickIndicator(form->cbCarvessa);
    ClickIndicator(form->RadioGroup1->Button(1));
    QTest::keyClicks(form->edPrice, QStringLiteral("1200"));
    QTest::keyClicks(form->edPrice1, QStringLiteral("170"));

    // Button1 is the Back button: it returns to the information stage and unlocks the entries.
    Click("Button1");
    EXPECT_EQ(form->size(), TForm2::InformationClientSize);
    for (const char* name : InformationControls) {
        EXPECT_TRUE(Find(name)->isEnabled()) << name;
    }
    const auto order = form->Order();
    // The product choices, type and prices survive Back, because the program panel itself is not
    // reset.
    EXPECT_EQ(order.Products,
              (std::array<bool, 8>{false, true, false, false, false, false, false, true}));
    EXPECT_EQ(order.TypeIndex, 1);
    EXPECT_EQ(order.Price, "1200");
    EXPECT_EQ(order.Price1, "170");

    // Next validates again after Back. An emptied required field stops it just as it did the first
    // time.
    form->edCTel->clear();
    Click("Next");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Space for 'TEL of Customer' is empty. Please fill in."});
    EXPECT_EQ(form->size(), TForm2::InformationClientSize);
    QTest::keyClicks(form->edCTel, QStringLiteral("1"));
    Click("Next");
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(form->size(), TForm2::ProgramClientSize);
    // The product choices are kept through the second Next as well.
    EXPECT_EQ(form->Order().Products, order.Products);
}

TEST_F(OrderWindowTest, SubmitChecksProductsTypeAndPriceInOrder) {
    struct Case {
        const char* name;
        bool product;
        bool type;
        const char* price;
        const char* message; // nullptr: the checks pass
    };
    const Case cases[] = {
        {"nothing chosen", false, false, "",
         "You have chosen none. You have to choose at least one!"},
        {"no product", false, true, "100",
         "You have chosen none. You have to choose at least one!"},
        {"no type", true, false, "100", "Choose either Commecial or Educational!"},
        {"no price", true, true, "", "Fill in the space of Price(CNY)."},
        {"letters as price", true, true, "abc", nullptr},
        {"blank price", true, true, " ", nullptr},
    };
    EnterProgramStage();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int mailed = 0;
        // A mailer that reports failure counts its calls. It is set anew in each case so the
        // counter starts at zero.
        form->MailReport = [&mailed](const core::StringList&) {
            ++mailed;
            return false;
        };
        // Exactly one product box is set or cleared. The other boxes stay unchecked from the
        // fixture.
        form->cbUlmar3D->setChecked(test.product);
        // An index of -1 clears the type.
        form->RadioGroup1->SetItemIndex(test.type ? 0 : -1);
        form->edPrice->setText(QString::fromLatin1(test.price));
        // The US$ price is cleared in every case and is never required.
        form->edPrice1->clear();
        Click("btnInstall");
        const auto messages = TakeMessages();
        // The checks run in a fixed order: products, then type, then price. The "no product" case
        // therefore reports only the product message, even though a type and a price are set. Any
        // non-empty price, letters or a blank included, passes.
        if (test.message != nullptr) {
            EXPECT_EQ(messages, std::vector<std::string>{test.message});
            EXPECT_EQ(mailed, 0);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(mailed, 1);
        }
        // Whether a check fails or the mailing fails, the window stays open in the program stage.
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->size(), TForm2::ProgramClientSize);
    }
}

TEST_F(OrderWindowTest, SubmitWritesTheOrderPageFromTheEntries) {
    // The golden page is read first, so a missing file throws before the window is touched.
    const auto golden = plix::test::ReadLines("tests/app/data/order-page-full.txt");
    plix::test::TypeOrder(*form, plix::test::FullOrder());
    Click("Next");
    ASSERT_EQ(form->size(), TForm2::ProgramClientSize);
    // No mailing is attached: the page is written and the window stays as it is.
    Click("btnInstall");
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(form->isVisible());
    // ReportBody is copied into std::string lines so it can be compared line by line. Mismatches
    // are reported with 1-based line numbers.
    const std::vector<std::string> body(form->ReportBody().begin(), form->ReportBody().end());
    ASSERT_EQ(body.size(), golden.size());
    for (std::size_t index = 0; index < golden.size(); ++index) {
        EXPECT_EQ(body[index], golden[index]) << "line " << index + 1;
    }
}

TEST_F(OrderWindowTest, FailedMailingKeepsTheWindowAndSubmitCanRepeat) {
    plix::test::TypeOrder(*form, plix::test::FullOrder());
    Click("Next");
    std::vector<core::StringList> mailed;
    form->MailReport = [&mailed](const core::StringList& body) {
        mailed.push_back(body);
        return false;
    };
    // Each submit after a failed mailing runs again and passes the same body to MailReport.
    Click("btnInstall");
    Click("btnInstall");
    ASSERT_EQ(mailed.size(), 2U);
    // The body holds exactly OrderPageLineCount lines, and the repeat is identical to the first.
    EXPECT_EQ(mailed[0].Count(), OrderPageLineCount);
    EXPECT_EQ(mailed[1], mailed[0]);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->size(), TForm2::ProgramClientSize);
    EXPECT_EQ(form->Order().ACompanyName, "Eastern Textile Software Ltd.");
}

TEST_F(OrderWindowTest, SuccessfulMailingAndCloseEndTheWindow) {
    EnterProgramStage();
    ClickIndicator(form->cbMopal);
    ClickIndicator(form->RadioGroup1->Button(0));
    QTest::keyClicks(form->edPrice, QStringLiteral("10"));
    // A mailer that reports success makes the window hide itself once Submit is clicked.
    form->MailReport = [](const core::StringList&) { return true; };
    Click("btnInstall");
    EXPECT_FALSE(form->isVisible());

    // A second, default-constructed window shows that Close hides the window in either stage.
    TForm2 other;
    other.show();
    QTest::mouseClick(other.btnClose, Qt::LeftButton);
    EXPECT_FALSE(other.isVisible());
}

} // namespace
