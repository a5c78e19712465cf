/*
 * Fixtures for the order window tests. FullOrder builds one fully filled OrderRecord. TypeOrder
 * feeds a record into a TForm2 through simulated keystrokes and indicator clicks, so the window's
 * own input handling runs just as it would for a user. ReadLines loads golden text files from the
 * source tree found by SourceDir. ClickIndicator is used both by TypeOrder and directly by the
 * tests to toggle check boxes and radio buttons.
 */
#include "tests/app/AppTestSupport.h"

#include "app/Controls.h"
#include "app/Main.h"
#include "tests/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <array>
#include <fstream>
#include <stdexcept>

namespace plix::test {

OrderRecord FullOrder() {
    OrderRecord order;
    order.ACompanyName = "Eastern Textile Software Ltd.";
    order.OrderNumber = "ET-2026-0042";
    order.DateM = "7";
    order.DateD = "15";
    order.DateY = "2026";
    order.ADirectorName = "Li Wei";
    order.ADemail = "li.wei@example.com";
    order.ATel = "+86 21 5555 0100";
    order.AFax = "+86 21 5555 0101";
    order.AContactPerson = "Zhang Min";
    order.ACemail = "zhang.min@example.com";
    order.CCompanyName = "Silk & Weave Co.";
    order.CDirectorName = "Chen Jie";
    order.CDemail = "chen.jie@example.org";
    order.Address = "18 Mill Street, Hangzhou";
    order.Placetoinstall = "Design studio, 2nd floor";
    order.CTel = "+86 571 5555 0200";
    order.CFax = "+86 571 5555 0201";
    order.CContactPerson = "Wang Fang";
    order.CCemail = "wang.fang@example.org";
    // These follow the same order as the boxes array in TypeOrder, so this record ticks the first,
    // fourth and sixth product boxes.
    order.Products = {true, false, false, true, false, true, false, false};
    // Selects the second radio button of the type group. A negative index leaves the group
    // untouched.
    order.TypeIndex = 1;
    // Prices are kept as text and typed exactly as given, with no number parsing here.
    order.Price = "36000";
    order.Price1 = "5000";
    return order;
}

namespace {
// The entry is cleared first so that typing replaces the text instead of appending to it.
// keyClicks sends real key events, so the edit signals fire as they would for a user.
void Type(QLineEdit* edit, const std::string& text) {
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}
// Typing into an editable combo box goes to its line edit, so any free text reaches the box, not
// only its list items.
void Type(QComboBox* box, const std::string& text) {
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QString::fromStdString(text));
}
} // namespace

void TypeOrder(TForm2& form, const OrderRecord& order) {
    Type(form.edACompanyName, order.ACompanyName);
    Type(form.edOrderNumber, order.OrderNumber);
    Type(form.Date_M, order.DateM);
    Type(form.Date_D, order.DateD);
    Type(form.Date_Y, order.DateY);
    Type(form.edADirectorName, order.ADirectorName);
    Type(form.edADemail, order.ADemail);
    Type(form.edATel, order.ATel);
    Type(form.edAFax, order.AFax);
    Type(form.edAContactPerson, order.AContactPerson);
    Type(form.edACemail, order.ACemail);
    Type(form.edCCompanyName, order.CCompanyName);
    Type(form.edCDirectorName, order.CDirectorName);
    Type(form.edCDemail, order.CDemail);
    Type(form.edAddress, order.Address);
    Type(form.edPlacetoinstall, order.Placetoinstall);
    Type(form.edCTel, order.CTel);
    Type(form.edCFax, order.CFax);
    Type(form.edCContactPerson, order.CContactPerson);
    Type(form.edCCemail, order.CCemail);
    // The order of this array must match the index order of OrderRecord::Products.
    const std::array boxes{form.cbOrvane, form.cbLisket,   form.cbMopal,   form.cb3D,
                           form.cbQuenzo, form.cbVarnelle, form.cbUlmar3D, form.cbCarvessa};
    for (std::size_t index = 0; index < boxes.size(); ++index) {
        // A click toggles the box, so the code clicks only when the state differs. Clicking a box
        // that already matches would invert it.
        if (boxes[index]->isChecked() != order.Products[index]) {
            ClickIndicator(boxes[index]);
        }
    }
    // A TypeIndex of -1 means no type. The group is then left alone, and a selection already made
    // is not cleared.
    if (order.TypeIndex >= 0) {
        ClickIndicator(form.RadioGroup1->Button(order.TypeIndex));
    }
    Type(form.edPrice, order.Price);
    Type(form.edPrice1, order.Price1);
}

std::vector<std::string> ReadLines(const std::string& relativePath) {
    // The file is opened in binary mode so that carriage returns reach the loop, which then strips
    // them. This gives the same lines for LF and CRLF files: "abc\r" becomes "abc".
    std::ifstream file(SourceDir() / relativePath, std::ios::binary);
    // A missing file throws, and the message names the relative path that was asked for.
    if (!file) {
        throw std::runtime_error("cannot open " + relativePath);
    }
    std::vector<std::string> lines;
    // getline also returns a last line that has no newline after it. A file ending in a newline
    // yields no extra empty line.
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

void ClickIndicator(QAbstractButton* button) {
    // The option takes this button's state, rectangle and font, so the style computes the
    // indicator's place for this particular button.
    QStyleOptionButton option;
    option.initFrom(button);
    const bool isRadio = qobject_cast<QRadioButton*>(button) != nullptr;
    // The indicator rectangle comes back in the button's own coordinates, which is what mouseClick
    // expects.
    const QRect indicator = button->style()->subElementRect(
        isRadio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    // The click lands at the centre of the indicator with no modifiers, which toggles the box or
    // selects the radio button just as a user's click would.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

} // namespace plix::test
