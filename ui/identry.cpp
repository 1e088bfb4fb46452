// ID code entry: the decimal and hex set fields kept in step, and the loads
// into the Card ID. The number rules are cards' own; these
// handlers only read the fields, convert and write the results back.

#include "ui/mainwindow.h"

#include "cards/identry.h"
#include "ui/fieldtext.h"
#include "ui/form.h"

#include <QLineEdit>

#include <optional>
#include <string>

namespace {

constexpr int kLoadBeepHz = 1000;
constexpr int kLoadBeepMs = 100;
constexpr int kRead1BeepMs = 300; // Mode 1's Load Read ID confirms longer

constexpr int kMode0SiteDigits = 2;
constexpr int kIdPartDigits = 8;

std::string FieldText(const QLineEdit *edit)
{
    return edit->text().toStdString();
}

// A conversion that failed leaves its target as it is.
void SetFieldText(QLineEdit *edit, const std::optional<std::string> &text)
{
    if (text) ::SetFieldText(edit, QString::fromStdString(*text));
}

} // namespace

void TfrmMain::edSSiteDec0Exit()
{
    SetFieldText(ui->edSSite0,
                 cards::DecimalToHexText(FieldText(ui->edSSiteDec0), kMode0SiteDigits));
}

void TfrmMain::edSDataDec0Exit()
{
    SetFieldText(ui->edSData0, cards::DecimalToHexText(FieldText(ui->edSDataDec0), kIdPartDigits));
}

void TfrmMain::edSSite0Exit()
{
    SetFieldText(ui->edSSiteDec0, cards::HexToUnsignedDecimalText(FieldText(ui->edSSite0)));
}

void TfrmMain::edSData0Exit()
{
    SetFieldText(ui->edSDataDec0, cards::HexToUnsignedDecimalText(FieldText(ui->edSData0)));
}

void TfrmMain::edSSiteDec1Change()
{
    SetFieldText(ui->edSSite1, cards::DecimalToHexText(FieldText(ui->edSSiteDec1), kIdPartDigits));
}

void TfrmMain::edSDataDec1Exit()
{
    SetFieldText(ui->edSData1, cards::DecimalToHexText(FieldText(ui->edSDataDec1), kIdPartDigits));
}

// Also bound to leaving edSSite2: it still works on the Mode 1 fields. A new
// decimal text runs edSSiteDec1Change, which writes edSSite1 back in full.
void TfrmMain::edSSite1Exit()
{
    SetFieldText(ui->edSSiteDec1, cards::HexToSignedDecimalText(FieldText(ui->edSSite1)));
}

// Also bound to leaving edSData2, with the same Mode 1 fields.
void TfrmMain::edSData1Exit()
{
    SetFieldText(ui->edSDataDec1, cards::HexToSignedDecimalText(FieldText(ui->edSData1)));
}

void TfrmMain::btnLoad0Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite0, cards::LoadHexText(FieldText(ui->edSSite0), kMode0SiteDigits));
    SetFieldText(ui->edWData0, cards::LoadHexText(FieldText(ui->edSData0), kIdPartDigits));
    Beep(kLoadBeepHz, kLoadBeepMs);
}

void TfrmMain::btnLoad1Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite1, cards::LoadHexText(FieldText(ui->edSSite1), kIdPartDigits));
    SetFieldText(ui->edWData1, cards::LoadHexText(FieldText(ui->edSData1), kIdPartDigits));
    Beep(kLoadBeepHz, kLoadBeepMs);
}

// Mode 2 has ten-digit parts, beyond a 32-bit number: copied as typed.
void TfrmMain::btnLoad2Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite2, ui->edSSite2->text());
    SetFieldText(ui->edWData2, ui->edSData2->text());
    Beep(kLoadBeepHz, kLoadBeepMs);
}

void TfrmMain::btnRead0Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite0, ui->edRSite0->text());
    SetFieldText(ui->edWData0, ui->edRData0->text());
    Beep(kLoadBeepHz, kLoadBeepMs);
}

void TfrmMain::btnRead1Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite1, ui->edRSite1->text());
    SetFieldText(ui->edWData1, ui->edRData1->text());
    Beep(kLoadBeepHz, kRead1BeepMs);
}

void TfrmMain::btnRead2Click()
{
    if (ProcedureRunning()) return;
    SetFieldText(ui->edWSite2, ui->edRSite2->text());
    SetFieldText(ui->edWData2, ui->edRData2->text());
    Beep(kLoadBeepHz, kLoadBeepMs);
}
