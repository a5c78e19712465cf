#pragma once
// The order window: the program's main and only top-level window. The distributor fills in
// the distributor and customer data (information stage), presses "N E X T", then picks the
// programs sold, the type of sale and the price (program stage) and presses "Submit", which
// builds the order page and hands it to the mailing.

#include "app/OrderPage.h"
#include "app/Settings.h"
#include "core/StringList.h"

#include <QSize>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSkSMTP;

namespace app {
class Bevel;
class RadioGroup;
} // namespace app

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // Client areas of the two stages: in the information stage the window ends just below
    // "N E X T", and the product panel lies beneath its bottom edge.
    static constexpr QSize InformationClientSize{656, 544};
    static constexpr QSize ProgramClientSize{656, 769};

    explicit TForm2(Settings settings = Settings::Defaults(), QWidget* parent = nullptr);
    ~TForm2() override;

    // Components, each a child of the window named by its designer name.
    QPushButton* btnClose{};
    app::Bevel* Bevel1{};
    QLabel* Label2{};
    QFrame* Information{};
    QGroupBox* GroupBox3{};
    QLabel* ACompanyName{};
    QLabel* OrderNumber{};
    QLabel* ADirectorName{};
    QLabel* ATel{};
    QLabel* AContactPerson{};
    QLabel* ADate{};
    QLabel* ADemail{};
    QLabel* AFax{};
    QLabel* ACemail{};
    QLineEdit* edACompanyName{};
    QLineEdit* edOrderNumber{};
    QLineEdit* edADirectorName{};
    QLineEdit* edATel{};
    QLineEdit* edAContactPerson{};
    QLineEdit* edADemail{};
    QLineEdit* edAFax{};
    QLineEdit* edACemail{};
    QGroupBox* GroupBox2{};
    QLabel* CCompanyName{};
    QLabel* CDirectorName{};
    QLabel* Address{};
    QLabel* Placetoinstall{};
    QLineEdit* edCCompanyName{};
    QLineEdit* edCDirectorName{};
    QLineEdit* edAddress{};
    QLineEdit* edPlacetoinstall{};
    QLabel* CDemail{};
    QLineEdit* edCDemail{};
    QLabel* CTel{};
    QLineEdit* edCTel{};
    QLabel* CContactPerson{};
    QLineEdit* edCContactPerson{};
    QLabel* CFax{};
    QLineEdit* edCFax{};
    QLabel* CCemail{};
    QLineEdit* edCCemail{};
    QFrame* ProgramPannel{};
    QGroupBox* GroupBox1{};
    app::Bevel* Bevel2{};
    QCheckBox* cbOrvane{};
    QCheckBox* cbLisket{};
    QCheckBox* cbMopal{};
    QCheckBox* cb3D{};
    QCheckBox* cbQuenzo{};
    QCheckBox* cbVarnelle{};
    QCheckBox* cbUlmar3D{};
    QCheckBox* cbCarvessa{};
    app::RadioGroup* RadioGroup1{};
    QPushButton* Next{};
    QPushButton* btnInstall{};
    QPushButton* Button1{};
    QGroupBox* GroupBox4{};
    QLabel* Price{};
    QLineEdit* edPrice{};
    QLabel* Label3{};
    QComboBox* Date_M{};
    QComboBox* Date_D{};
    QComboBox* Date_Y{};
    QLabel* Price1{};
    QLineEdit* edPrice1{};

    // Event handlers.
    void FormCreate(QObject* Sender);
    void NextClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void btnInstallClick(QObject* Sender);
    void btnCloseClick(QObject* Sender);

    // True when every required field of the information stage is filled; otherwise shows
    // the message of the first empty one and returns false.
    bool CheckInformation();

    // Shows the sending dialog, writes the order page into the mail message and mails it.
    // True when the mail went out (after "Success !!!"); false after a failure whose
    // message has been shown. The window is enabled again either way.
    virtual bool SendReport();

    // The mail client, configured from the settings.
    TSkSMTP* SkSMTP1{};

    // The order as it stands in the controls.
    OrderRecord Order() const;
    // The body of the order mail as last written by SendReport.
    const core::StringList& ReportBody() const;
    const Settings& AppSettings() const { return settings_; }

private:
    void CreateComponents();
    void ConfigureMail();
    // Sender, the three recipients, body, sender name, subject and HELO name of one order.
    void SetUpMessage(const OrderRecord& order);
    void SetInformationEnabled(bool enabled);

    Settings settings_;
};

// The order window of the running program.
extern TForm2* Form2;
