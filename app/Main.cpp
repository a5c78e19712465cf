/*
 * Builds the two-stage order window at fixed pixel positions, checks the entries and mails the
 * order page. The constructor lays out every control with the Make helpers, configures the mail
 * client from the settings, wires the buttons and then shrinks the window to the information
 * stage. NextClick and Button1Click switch between the stages by resizing the window and enabling
 * or disabling the information controls. Submit runs the checks in btnInstallClick and then
 * SendReport. SendReport reads the controls into an OrderRecord through Order, rebuilds the whole
 * mail message in SetUpMessage and sends it over SkSMTP1 while a sending dialog is shown. The
 * destructor resets the global Form2 when the window it points to is destroyed.
 */
#include "app/Main.h"

#include "app/Controls.h"
#include "app/Sending_f.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "net/SkSMTP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <memory>

TForm2* Form2 = nullptr;

namespace {

// Longest time the goodbye after an accepted order may take, in milliseconds.
constexpr std::int32_t GoodbyeMilliseconds = 1000;

// The window's font: a sans-serif face at the pixel height of the original 8-point dialog
// font, bold. DejaVu Sans is installed with the build; any sans-serif face stands in.
QFont WindowFont(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// Sets the object name and the geometry and hands back the same pointer with its own type, so
// construction, naming and placement fit in one expression.
template <typename Widget> Widget* Named(Widget* widget, const char* name, const QRect& bounds) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(bounds);
    return widget;
}

// A caption label at the given point, sized to its text.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QPoint at) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    // The label inherits the window font, which the constructor sets before any component exists,
    // so adjustSize measures the caption in that bold face.
    label->adjustSize();
    label->move(at);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width) {
    auto* edit = Named(new QLineEdit(parent), name, QRect(left, top, width, 21));
    // Entries have no length limit: Qt's default would cut a pasted text at 32767 characters.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QComboBox* MakeDateBox(QWidget* parent, const char* name, int left, int width, int first, int last,
                       int today) {
    // All three date boxes sit on the same row, 58 pixels down in the distributor group, side by
    // side at x 446, 491 and 536.
    auto* box = Named(new QComboBox(parent), name, QRect(left, 58, width, 21));
    box->setEditable(true);
    // The distributor may type any text; it is taken as typed, never completed or added.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    for (int value = first; value <= last; ++value) {
        box->addItem(QString::number(value));
    }
    // findText gives -1 when today's number is not in the list, which leaves no item current;
    // setEditText still puts today's value in the edit field, and that text is what Order reads
    // through currentText.
    box->setCurrentIndex(box->findText(QString::number(today)));
    box->setEditText(QString::number(today));
    return box;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption, int left, int top) {
    return Named(new QCheckBox(QString::fromLatin1(caption), parent), name,
                 QRect(left, top, 97, 17));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption,
                        const QRect& bounds) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption), parent), name, bounds);
    button->setAutoDefault(false);
    return button;
}

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& bounds) {
    auto* panel = Named(new QFrame(parent), name, bounds);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption, const QRect& bounds) {
    return Named(new QGroupBox(QString::fromLatin1(caption), parent), name, bounds);
}

QLabel* MakeNote(QWidget* parent, const char* name, int top) {
    auto* note = Named(new QLabel(QStringLiteral("Marked columns with \"# \" must be filled in "
                                                 "with requried information to place this "
                                                 "order."),
                                  parent),
                       name, QRect(29, top, 589, 16));
    note->setTextFormat(Qt::PlainText);
    note->setFont(WindowFont(13));
    app::CondenseToFit(note);
    return note;
}

// toStdString yields UTF-8, the encoding that EscapeHtml decodes when the page is written.
std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

std::string Text(const QComboBox* box) {
    return box->currentText().toStdString();
}

} // namespace

// The flags give a title bar with a system menu, a minimize button and a close button but no
// maximize button; together with the fixed size, this means the user cannot resize the window.
TForm2::TForm2(Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("PLIX Generator"));
    // The font is set before the components exist, so that every child inherits it and the labels
    // size themselves with it.
    setFont(WindowFont(11));
    move(303, 131);
    // The window starts at the full program-stage size while the components are created;
    // FormCreate at the end shrinks it to the information stage, which leaves the product panel
    // below the bottom edge.
    setFixedSize(ProgramClientSize);
    CreateComponents();
    // SkSMTP1 is created here, before the buttons are connected, so no click can reach SendReport
    // while the client pointer is still null.
    ConfigureMail();

    connect(Next, &QPushButton::clicked, this, [this] { NextClick(Next); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(btnInstall, &QPushButton::clicked, this, [this] { btnInstallClick(btnInstall); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(btnClose); });
    FormCreate(this);
}

TForm2::~TForm2() {
    if (Form2 == this) {
        Form2 = nullptr;
    }
}

void TForm2::CreateComponents() {
    btnClose = MakeButton(this, "btnClose", "Close", QRect(488, 8, 137, 25));
    Bevel1 = Named(new app::Bevel(app::Bevel::Shape::TopLine, app::Bevel::Style::Lowered, this),
                   "Bevel1", QRect(8, 40, 641, 17));
    Information = MakePanel(this, "Information", QRect(8, 48, 641, 425));
    Label2 = MakeNote(this, "Label2", 482);

    // Distributor information.
    GroupBox3 =
        MakeGroup(Information, "GroupBox3", "Distributor Information", QRect(8, 8, 625, 185));
    ACompanyName = MakeLabel(GroupBox3, "ACompanyName", "# Company Name", {16, 30});
    OrderNumber = MakeLabel(GroupBox3, "OrderNumber", "# Order Number", {16, 60});
    ADirectorName = MakeLabel(GroupBox3, "ADirectorName", "   Director Name", {16, 90});
    ATel = MakeLabel(GroupBox3, "ATel", "# TEL", {16, 120});
    AContactPerson = MakeLabel(GroupBox3, "AContactPerson", "   Contact Person", {16, 150});
    ADate = MakeLabel(GroupBox3, "ADate", "# Date(M/D/Y)", {328, 58});
    ADemail = MakeLabel(GroupBox3, "ADemail", "   E-mail", {328, 88});
    AFax = MakeLabel(GroupBox3, "AFax", "# FAX", {328, 118});
    ACemail = MakeLabel(GroupBox3, "ACemail", "   E-mail", {328, 148});
    edACompanyName = MakeEdit(GroupBox3, "edACompanyName", 134, 28, 462);
    edOrderNumber = MakeEdit(GroupBox3, "edOrderNumber", 134, 58, 150);
    edADirectorName = MakeEdit(GroupBox3, "edADirectorName", 134, 88, 150);
    edATel = MakeEdit(GroupBox3, "edATel", 134, 118, 150);
    edAContactPerson = MakeEdit(GroupBox3, "edAContactPerson", 134, 148, 150);
    edADemail = MakeEdit(GroupBox3, "edADemail", 446, 86, 150);
    edAFax = MakeEdit(GroupBox3, "edAFax", 446, 116, 150);
    edACemail = MakeEdit(GroupBox3, "edACemail", 446, 146, 150);

    // Customer information.
    GroupBox2 =
        MakeGroup(Information, "GroupBox2", "Customer Information", QRect(8, 200, 625, 217));
    CCompanyName = MakeLabel(GroupBox2, "CCompanyName", "# Company Name", {16, 30});
    CDirectorName = MakeLabel(GroupBox2, "CDirectorName", "   Director Name", {16, 60});
    Address = MakeLabel(GroupBox2, "Address", "# Address", {16, 90});
    Placetoinstall = MakeLabel(GroupBox2, "Placetoinstall", "   Place to install", {16, 120});
    edCCompanyName = MakeEdit(GroupBox2, "edCCompanyName", 134, 30, 462);
    edCDirectorName = MakeEdit(GroupBox2, "edCDirectorName", 134, 60, 150);
    edAddress = MakeEdit(GroupBox2, "edAddress", 134, 90, 462);
    edPlacetoinstall = MakeEdit(GroupBox2, "edPlacetoinstall", 134, 120, 462);
    CDemail = MakeLabel(GroupBox2, "CDemail", "   E-mail", {328, 60});
    edCDemail = MakeEdit(GroupBox2, "edCDemail", 446, 60, 150);
    CTel = MakeLabel(GroupBox2, "CTel", "# TEL", {16, 150});
    edCTel = MakeEdit(GroupBox2, "edCTel", 134, 150, 150);
    CContactPerson = MakeLabel(GroupBox2, "CContactPerson", "   Contact Person", {16, 180});
    edCContactPerson = MakeEdit(GroupBox2, "edCContactPerson", 134, 180, 150);
    CFax = MakeLabel(GroupBox2, "CFax", "   FAX", {328, 150});
    edCFax = MakeEdit(GroupBox2, "edCFax", 446, 150, 150);
    CCemail = MakeLabel(GroupBox2, "CCemail", "   E-mail", {328, 180});
    edCCemail = MakeEdit(GroupBox2, "edCCemail", 446, 180, 150);

    // Product panel.
    ProgramPannel = MakePanel(this, "ProgramPannel", QRect(8, 544, 641, 193));
    GroupBox1 = MakeGroup(ProgramPannel, "GroupBox1", "# Program List ", QRect(8, 8, 313, 177));
    Bevel2 = Named(new app::Bevel(app::Bevel::Shape::TopLine, app::Bevel::Style::Raised, GroupBox1),
                   "Bevel2", QRect(9, 118, 288, 1));
    cbOrvane = MakeCheckBox(GroupBox1, "cbOrvane", "Orvane", 10, 24);
    cbLisket = MakeCheckBox(GroupBox1, "cbLisket", "Lisket", 10, 48);
    cbMopal = MakeCheckBox(GroupBox1, "cbMopal", "Mopal", 10, 72);
    cb3D = MakeCheckBox(GroupBox1, "cb3D", "Orvane - 3D", 10, 96);
    cbQuenzo = MakeCheckBox(GroupBox1, "cbQuenzo", "Quenzo", 10, 128);
    cbVarnelle = MakeCheckBox(GroupBox1, "cbVarnelle", "Varnelle", 162, 128);
    cbUlmar3D = MakeCheckBox(GroupBox1, "cbUlmar3D", "Ulmar3D", 10, 152);
    cbCarvessa = MakeCheckBox(GroupBox1, "cbCarvessa", "Carvessa", 162, 152);
    // Item indexes 0 and 1 are what Order stores as TypeIndex, and TypeText turns them back into
    // the same captions.
    RadioGroup1 =
        Named(new app::RadioGroup(QStringLiteral("# Type"),
                                  {QStringLiteral("Commecial"), QStringLiteral("Educational")}, 2,
                                  ProgramPannel),
              "RadioGroup1", QRect(328, 8, 297, 49));
    // N E X T spans y 512 to 537, inside the 544-pixel information stage; the product panel starts
    // at y 544, and Label3 at y 746 shows only in the 769-pixel program stage.
    Next = MakeButton(this, "Next", "N E X T", QRect(8, 512, 641, 25));
    btnInstall = MakeButton(ProgramPannel, "btnInstall", "Submit", QRect(488, 149, 121, 28));
    Button1 = MakeButton(ProgramPannel, "Button1", "Back", QRect(336, 149, 121, 28));
    GroupBox4 = MakeGroup(ProgramPannel, "GroupBox4", "Price", QRect(328, 59, 297, 81));
    Price = MakeLabel(GroupBox4, "Price", "# Price (CNY)   ", {24, 27});
    edPrice = MakeEdit(GroupBox4, "edPrice", 128, 24, 150);
    Label3 = MakeNote(this, "Label3", 746);

    // Dates start at today, and the years run to next year so a new order never has to be
    // dated in the past.
    const QDate today = QDate::currentDate();
    Date_M = MakeDateBox(GroupBox3, "Date_M", 446, 43, 1, 12, today.month());
    Date_D = MakeDateBox(GroupBox3, "Date_D", 491, 43, 1, 31, today.day());
    // With a current year of 2025, the year list runs from 2004 to 2026.
    Date_Y = MakeDateBox(GroupBox3, "Date_Y", 536, 60, 2004, std::max(today.year(), 2004) + 1,
                         today.year());
    Price1 = MakeLabel(GroupBox4, "Price1", "   Price (US$)   ", {24, 51});
    edPrice1 = MakeEdit(GroupBox4, "edPrice1", 128, 48, 150);

    // Tab order: the window, then each container's children by their tab index.
    const std::initializer_list<QWidget*> tabOrder{
        btnClose,
        edACompanyName,
        edOrderNumber,
        edADirectorName,
        edADemail,
        edATel,
        edAFax,
        edAContactPerson,
        edACemail,
        Date_M,
        Date_D,
        Date_Y,
        edCCompanyName,
        edCDirectorName,
        edCDemail,
        edAddress,
        edPlacetoinstall,
        edCTel,
        edCFax,
        edCContactPerson,
        edCCemail,
        cbOrvane,
        cbLisket,
        cbMopal,
        cb3D,
        cbQuenzo,
        cbVarnelle,
        cbUlmar3D,
        cbCarvessa,
        RadioGroup1->Button(0),
        RadioGroup1->Button(1),
        btnInstall,
        Button1,
        edPrice,
        edPrice1,
        Next,
    };
    // setTabOrder links each widget to the next one, so the calls build a single chain in list
    // order; the first element has no predecessor and is only remembered.
    QWidget* previous = nullptr;
    for (QWidget* widget : tabOrder) {
        if (previous != nullptr) {
            setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

void TForm2::FormCreate(QObject*) {
    // Switches the window to the information stage as the last step of the constructor.
    setFixedSize(InformationClientSize);
}

void TForm2::SetInformationEnabled(bool enabled) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{edACompanyName,  edOrderNumber,    edADirectorName,
                                         edATel,          edAContactPerson, edADemail,
                                         edAFax,          edACemail,        Date_M,
                                         Date_D,          Date_Y,           edCCompanyName,
                                         edCDirectorName, edAddress,        edPlacetoinstall,
                                         edCDemail,       edCTel,           edCContactPerson,
                                         edCFax,          edCCemail,        Next}) {
        // Next is disabled along with the entries, so the program stage cannot be entered a second
        // time; btnClose is not in the list and stays usable in both stages.
        widget->setEnabled(enabled);
    }
}

void TForm2::NextClick(QObject*) {
    // When a field is missing, the window stays in the information stage with every entry
    // editable.
    if (!CheckInformation()) {
        return;
    }
    SetInformationEnabled(false);
    // Growing the window uncovers the product panel below y 544.
    setFixedSize(ProgramClientSize);
}

void TForm2::Button1Click(QObject*) {
    // Back restores editing and hides the product panel again; ticks, type and prices stay as they
    // were set.
    SetInformationEnabled(true);
    setFixedSize(InformationClientSize);
}

bool TForm2::CheckInformation() {
    struct Required {
        const QLineEdit* edit;
        const char* message;
    };
    // The order of this array is the order of checking, so the message names the first empty field
    // from the top of the list.
    const std::array<Required, 7> required{{
        {edACompanyName, "Space for 'Company Name of Distributor' is empty. Please fill in."},
        {edOrderNumber, "Space for 'Order Number' is empty. Please fill in."},
        {edATel, "Space for 'TEL of Distributor' is empty. Please fill in."},
        {edAFax, "Space for 'FAX of Distributor' is empty. Please fill in."},
        {edCCompanyName, "Space for 'Company Name of Customer' is empty. Please fill in."},
        {edAddress, "Space for 'Address' is empty. Please fill in."},
        {edCTel, "Space for 'TEL of Customer' is empty. Please fill in."},
    }};
    for (const Required& field : required) {
        // Only an empty text is missing: blanks count as filled.
        if (field.edit->text().isEmpty()) {
            core::Application::ShowMessage(field.message);
            return false;
        }
    }
    return true;
}

void TForm2::btnInstallClick(QObject*) {
    const std::array products{cbOrvane, cbLisket,   cbMopal,   cb3D,
                              cbQuenzo, cbVarnelle, cbUlmar3D, cbCarvessa};
    // The checks stop at the first failure: no program ticked, then no type chosen, then an empty
    // CNY price; the US$ price is not required.
    if (std::none_of(products.begin(), products.end(),
                     [](const QCheckBox* box) { return box->isChecked(); })) {
        core::Application::ShowMessage("You have chosen none. You have to choose at least one!");
        return;
    }
    if (RadioGroup1->ItemIndex() == -1) {
        core::Application::ShowMessage("Choose either Commecial or Educational!");
        return;
    }
    if (edPrice->text().isEmpty()) {
        core::Application::ShowMessage("Fill in the space of Price(CNY).");
        return;
    }
    // The window closes only after a successful send; after a failure it stays open with every
    // entry kept, so Submit can be pressed again.
    if (SendReport()) {
        close();
    }
}

void TForm2::btnCloseClick(QObject*) {
    close();
}

const core::StringList& TForm2::ReportBody() const {
    // The body is the list that WriteOrderPage fills during SetUpMessage.
    return SkSMTP1->PostMessage().Body;
}

void TForm2::ConfigureMail() {
    // The client is a child of the window, so Qt deletes it together with the window.
    SkSMTP1 = new TSkSMTP(this);
    SkSMTP1->setObjectName(QStringLiteral("SkSMTP1"));
    SkSMTP1->Host = settings_.MailHost;
    SkSMTP1->Port = settings_.MailPort;
    SkSMTP1->ReportLevel = 0;
    // A dead or silent server ends in a message rather than a window that waits forever.
    SkSMTP1->TimeOut = settings_.MailTimeout;
    TPostMessage& message = SkSMTP1->PostMessage();
    message.FromAddress = settings_.MailFrom;
    // Each recipient list gets one entry here; SetUpMessage replaces all three lists on every
    // submission, so the entries do not build up across retries.
    message.ToAddress.Add(settings_.MailTo);
    message.ToCarbonCopy.Add(settings_.MailCc);
    message.ToBlindCarbonCopy.Add(settings_.MailBcc);
    message.Subject = "PLIX Install";
    SkSMTP1->EncodeType = UUMethods::uuMime;
    SkSMTP1->ClearParams = true;
    SkSMTP1->SubType = TSubType::mtHtml;
    SkSMTP1->Charset = "us-ascii";
    // Once the server has the order, the goodbye decides nothing: it may take a second at most.
    SkSMTP1->QuitTimeOut = settings_.MailTimeout > 0
                               ? std::min(settings_.MailTimeout, GoodbyeMilliseconds)
                               : GoodbyeMilliseconds;
    // The order must reach the order mailbox: its refusal ends the send before DATA, with the
    // server's reply as the message. A refused copy alone does not stop the order.
    SkSMTP1->OnRecipientNotFound = [this](QObject*, const std::string& entry) {
        // Only an exact match with the configured order address throws, and the exception carries
        // the server's last reply; any other entry returns and the send continues.
        if (entry == settings_.MailTo) {
            throw core::Exception(SkSMTP1->Reply());
        }
    };
}

void TForm2::SetUpMessage(const OrderRecord& order) {
    // Every submission sets up the whole message, so that a retry after any failure sends the
    // same as a first attempt.
    TPostMessage& message = SkSMTP1->PostMessage();
    // The distributor contact's e-mail becomes the sender when it is given; an empty one falls
    // back to the configured sender.
    message.FromAddress = order.ACemail.empty() ? settings_.MailFrom : order.ACemail;
    message.ToAddress = {settings_.MailTo};
    message.ToCarbonCopy = {settings_.MailCc};
    message.ToBlindCarbonCopy = {settings_.MailBcc};
    // WriteOrderPage clears the body first, so the page replaces the one from the previous
    // submission instead of being added to it.
    WriteOrderPage(order, settings_.OrderHost, message.Body);
    message.FromName = order.ACompanyName;
    message.Subject = "PLIX Install";
    SkSMTP1->UserID = order.CCompanyName;
}

bool TForm2::SendReport() {
    // The dialog lives only while the mail goes out; the window is disabled meanwhile, and
    // enabled again on every way out.
    auto dialog = std::make_unique<TSending>(this);
    Sending = dialog.get();
    setEnabled(false);
    // Captures by reference: resetting dialog destroys the sending dialog before Sending is
    // cleared and the window is enabled again.
    auto finish = [&] {
        dialog.reset();
        Sending = nullptr;
        setEnabled(true);
    };
    dialog->show();
    // Set once the server has accepted the data: from then on the vendor has the order.
    bool accepted = false;
    try {
        // The controls are read once, before any network step, so the mail holds the entries
        // exactly as they stood when Submit was pressed.
        const OrderRecord order = Order();
        // A session still open from an earlier attempt is closed first, so that Connect starts a
        // fresh one.
        if (SkSMTP1->Connected) {
            try {
                SkSMTP1->Disconnect();
            } catch (const std::exception&) {
                // An earlier session's goodbye decides nothing for this order; the socket is
                // closed all the same.
            }
        }
        SetUpMessage(order);
        SkSMTP1->Connect();
        SkSMTP1->SendMail();
        // Set as soon as SendMail returns; after this point only Disconnect can still fail.
        accepted = true;
        SkSMTP1->Disconnect();
    } catch (const std::exception& error) {
        // Before acceptance the failure belongs to the order: its text is shown, and the false
        // result keeps the window open for another try.
        if (!accepted) {
            core::Application::ShowMessage(error.what());
            try {
                SkSMTP1->Disconnect();
            } catch (const std::exception&) {
                // The session already failed; closing it is all that is left to do.
            }
            finish();
            return false;
        }
        // The order was accepted: a goodbye that fails (unanswered, refused) has closed the
        // connection and is no failure of the order.
    }
    // Reached both on a clean run and on a failed goodbye after acceptance; both count as success.
    finish();
    core::Application::ShowMessage("Success !!!");
    return true;
}

OrderRecord TForm2::Order() const {
    OrderRecord order;
    order.ACompanyName = Text(edACompanyName);
    order.OrderNumber = Text(edOrderNumber);
    order.DateM = Text(Date_M);
    order.DateD = Text(Date_D);
    order.DateY = Text(Date_Y);
    order.ADirectorName = Text(edADirectorName);
    order.ADemail = Text(edADemail);
    order.ATel = Text(edATel);
    order.AFax = Text(edAFax);
    order.AContactPerson = Text(edAContactPerson);
    order.ACemail = Text(edACemail);
    order.CCompanyName = Text(edCCompanyName);
    order.CDirectorName = Text(edCDirectorName);
    order.CDemail = Text(edCDemail);
    order.Address = Text(edAddress);
    order.Placetoinstall = Text(edPlacetoinstall);
    order.CTel = Text(edCTel);
    order.CFax = Text(edCFax);
    order.CContactPerson = Text(edCContactPerson);
    order.CCemail = Text(edCCemail);
    // The order of these flags is the index order that ProductList reads, one flag per check box
    // in the order of the program list.
    order.Products = {cbOrvane->isChecked(),  cbLisket->isChecked(),  cbMopal->isChecked(),
                      cb3D->isChecked(),      cbQuenzo->isChecked(),  cbVarnelle->isChecked(),
                      cbUlmar3D->isChecked(), cbCarvessa->isChecked()};
    // This is -1 only when no type is chosen, which btnInstallClick rules out before sending.
    order.TypeIndex = RadioGroup1->ItemIndex();
    order.Price = Text(edPrice);
    order.Price1 = Text(edPrice1);
    return order;
}
