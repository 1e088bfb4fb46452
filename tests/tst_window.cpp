// The main window as the operator first sees it: every control in its
// place, with its caption, limits and look.

#include "tests/offlinewindow.h"
#include "ui/mainwindow.h"
#include "ui/shape.h"
#include "ui/updown.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Checks the main window that OfflineWindow builds against fixed expectations. The controls table
// lists named controls with their parent, position, size, caption and edit limits, and the looks
// table gives fonts, colours and alignment for a sample of them. Each test function and data row
// gets a fresh rig from init, which cleanup drops, so a test that shows the window or moves a
// spinner leaves nothing for the next. The other slots check the window's size, pages, timers and
// shapes, the Tab chain and spinner clicks, and how settings from the rig's keeper are taken at
// start and handed back on save.
constexpr int kAny = -1;
constexpr int kNoLimit = 32767; // QLineEdit's own maximum: no limit set

// One row of the controls table. Any int left at kAny is not compared, so a row states only what
// it pins down.
struct Row
{
    // Also the row's data tag, which controls() looks up as the object name.
    const char *name;
    // Object name of the widget that must be the control's direct parent.
    const char *parent;
    int x, y, w, h;
    QString text; // null: not checked
    int maxLength = kAny;
    int readOnly = kAny; // 0 or 1
    int ySlack = 0;      // the row may sit up to this much lower
};

// Streams the columns in the order controls_data declares them, with ySlack between y and w,
// unlike Row's field order. The order must match or QFETCH reads the wrong column.
void AddRow(const Row &r)
{
    QTest::newRow(r.name) << QString::fromLatin1(r.parent) << r.x << r.y << r.ySlack << r.w << r.h
                          << r.text << r.maxLength << r.readOnly;
}

// "Read Card"/"Set ID Code" edit of pages 0..2.
Row Edit(const char *name, const char *group, int x, int y, int w, const char *text, int max,
         bool ro, int slack = 0)
{
    // Edit height is never checked, and ro becomes 1 or 0, so every edit row compares its
    // read-only state.
    return {name, group, x, y, w, kAny, QString::fromLatin1(text), max, ro ? 1 : 0, slack};
}

Row Label(const char *name, const char *group, int y, const char *text, int slack = 0)
{
    // Only the top and the caption are fixed; x, size and the edit columns stay at kAny.
    return {name, group, kAny, y, kAny, kAny, QString::fromLatin1(text), kAny, kAny, slack};
}

Row Box(const char *name, const char *parent, int x, int y, int w, int h, const char *text)
{
    // A nullptr text becomes a null QString, which controls() skips. maxLength and readOnly keep
    // Row's kAny defaults, so no edit checks apply.
    return {name, parent, x, y, w, h, text ? QString::fromUtf8(text) : QString()};
}

void Counter(const char *group, const char *ok, const char *error, const char *total,
             const char *lblError)
{
    // The three label and panel pairs of one counter group are OK, Error and Total at tops 28, 62
    // and 96, and each panel must show 0. Only the Error label's name is passed in; the other two
    // are built from a pattern.
    const char *labels[] = {nullptr, lblError, nullptr};
    const int tops[] = {28, 62, 96};
    const char *texts[] = {"OK:", "Error:", "Total:"};
    const char *panels[] = {ok, error, total};
    // n is the group name's last character: 0 for gbCounter0, 1 for gbCount1, 2 for gbCount2.
    const QString n = QString::fromLatin1(group).right(1) == u'0'
                          ? QStringLiteral("0")
                          : QString::fromLatin1(group).right(1);
    for (int i = 0; i < 3; ++i) {
        const QByteArray lbl = labels[i] ? QByteArray(labels[i])
                                         : QByteArray(i == 0 ? "lblOk" : "lblTotal") + n.toLatin1();
        AddRow(Label(qstrdup(lbl.constData()), group, tops[i], texts[i]));
        AddRow({panels[i], group, kAny, tops[i], kAny, kAny, QStringLiteral("0")});
    }
}

// The palette role each widget kind paints its background with: Base for edits, Button for combo
// boxes, Window otherwise. looks() compares that colour, not one role for all.
QColor Background(QWidget *w)
{
    if (qobject_cast<QLineEdit *>(w)) return w->palette().color(QPalette::Base);
    if (qobject_cast<QComboBox *>(w)) return w->palette().color(QPalette::Button);
    return w->palette().color(QPalette::Window);
}

// Matching text roles: Text for edits, ButtonText for combo boxes, WindowText otherwise.
QColor Foreground(QWidget *w)
{
    if (qobject_cast<QLineEdit *>(w)) return w->palette().color(QPalette::Text);
    if (qobject_cast<QComboBox *>(w)) return w->palette().color(QPalette::ButtonText);
    return w->palette().color(QPalette::WindowText);
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void window();
    void looks_data();
    void looks();
    void focusOrder();
    void spinnerClicks_data();
    void spinnerClicks();
    void settingsAtStart_data();
    void settingsAtStart();
    void saveSettings_data();
    void saveSettings();

  private:
    // Searches m_window's children recursively by object name. Returns nullptr when no child has
    // that name or when it is not a T.
    template <typename T = QWidget> T *find(const char *name)
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<OfflineWindow> m_rig;
    TfrmMain *m_window = nullptr;
};

// Runs before each test function and each data row, so each one starts from a newly built window.
void TestWindow::init()
{
    m_rig = std::make_unique<OfflineWindow>();
    m_window = m_rig->window.get();
}

void TestWindow::cleanup()
{
    // The shortcut is cleared before the rig that owns the window is destroyed.
    m_window = nullptr;
    m_rig.reset();
}

void TestWindow::controls_data()
{
    // Column order must match the order in which AddRow streams a Row.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("ySlack");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("readOnly");

    // Top area.
    AddRow(Box("pnMsg", "frmMain", 8, 4, 737, 40, "Start Connect"));
    AddRow(Box("shComm", "pnMsg", 702, 8, 23, 20, nullptr));
    AddRow(Box("shCard", "pnMsg", 10, 6, 39, 22, nullptr));
    AddRow(Box("lblCom", "frmMain", 8, 48, 129, 28, "COM:"));
    AddRow(Box("cmbCom", "frmMain", 144, 48, 49, kAny, nullptr));
    AddRow(Box("btnConnect", "frmMain", 200, 46, 337, 33, "1. &Connect"));
    AddRow(Box("lblMode", "frmMain", 8, 88, 185, 25, "PROGRAM MODE:"));
    AddRow(Box("pnMode", "frmMain", 200, 88, 337, 28, "0 : Normal 1 Page Mode"));
    AddRow(Box("gbVer", "frmMain", 544, 44, 201, 77, "Hardware Information"));
    AddRow(Box("pnSerial", "gbVer", 8, 20, 185, 24, "S/N : ________"));
    AddRow(Box("pnVersion", "gbVer", 8, 46, 185, 24, "VER : __.__-__"));
    AddRow(Box("pagMain", "frmMain", 0, 120, 745, 353, nullptr));
    AddRow(Box("pnORVEL", "frmMain", 8, 477, 737, 21, nullptr));

    // Page "Mode 0": narrow site fields at 160, data fields at 208.
    AddRow(Box("gbRead0", "tabMode0", 8, 0, 361, 145, "Read Card"));
    AddRow(Label("lblReadDec0", "gbRead0", 24, "ID (Dec):"));
    // The read side of page 0 is read-only. The decimal site edit is 41 wide with at most 3
    // characters, and the hex site edit is 33 wide with 2.
    AddRow(Edit("edRSiteDec0", "gbRead0", 160, 24, 41, "0", 3, true));
    AddRow(Edit("edRDataDec0", "gbRead0", 208, 24, 113, "0", 10, true));
    AddRow(Label("lblReadHex0", "gbRead0", 61, "ID (Hex):", 3));
    AddRow(Edit("edRSite0", "gbRead0", 160, 61, 33, "00", 2, true, 3));
    AddRow(Edit("edRData0", "gbRead0", 208, 61, 97, "00000000", 8, true, 3));
    AddRow(Box("btnRead0", "gbRead0", 8, 100, 345, 33, "2. Load &Read ID"));
    AddRow(Box("gbSet0", "tabMode0", 376, 0, 361, 145, "Set ID Code"));
    AddRow(Label("lblSetDec0", "gbSet0", 24, "ID (Dec):"));
    // The set side's decimal site edit allows 12 characters, where its read twin allows 3.
    AddRow(Edit("edSSiteDec0", "gbSet0", 160, 24, 41, "0", 12, false));
    AddRow(Edit("edSDataDec0", "gbSet0", 208, 24, 113, "1", 10, false));
    AddRow(Label("lblSetHex0", "gbSet0", 61, "ID (Hex):", 3));
    AddRow(Edit("edSSite0", "gbSet0", 160, 61, 33, "00", 2, false, 3));
    AddRow(Edit("edSData0", "gbSet0", 208, 61, 97, "00000001", 8, false, 3));
    AddRow(Box("btnLoad0", "gbSet0", 8, 100, 345, 33, "2. &Load ID Code"));
    AddRow(Box("gbWrite0", "tabMode0", 8, 152, 721, 161, "Write Card"));
    AddRow(Label("lblWrite0", "gbWrite0", 21, "Card ID:"));
    AddRow(Edit("edWSite0", "gbWrite0", 160, 21, 33, "01", 2, true));
    AddRow(Edit("edWData0", "gbWrite0", 208, 21, 97, "00000001", 8, true));
    AddRow(Label("lblInc0", "gbWrite0", 56, "Increment:"));
    // pnInc0 has no fixed x; UpDown0 is checked only for its size, 25 by 33.
    AddRow(Box("pnInc0", "gbWrite0", kAny, 56, 49, 25, "0"));
    AddRow(Box("UpDown0", "gbWrite0", kAny, kAny, 25, 33, nullptr));
    AddRow(Box("btnWrite0", "gbWrite0", 8, 120, 345, 33, "3. &Write Card"));
    AddRow(Box("gbCounter0", "gbWrite0", 360, 16, 345, 134, "Counter"));
    Counter("gbCounter0", "pnOk0", "pnError0", "pnTotal0", "lblError0");

    // Page "Mode 1": every field 113 wide, sites at 120, data at 240.
    AddRow(Box("GroupBox1", "tabMode1", 8, 0, 361, 145, "Read Card"));
    AddRow(Label("lblReadDec1", "GroupBox1", 24, "ID (Dec):"));
    AddRow(Edit("edRSiteDec1", "GroupBox1", 120, 24, 113, "0", 10, true));
    AddRow(Edit("edRDataDec1", "GroupBox1", 240, 24, 113, "0", 10, true));
    AddRow(Label("lblReadHex1", "GroupBox1", 61, "ID (Hex):", 3));
    AddRow(Edit("edRSite1", "GroupBox1", 120, 61, 113, "00000000", 8, true, 3));
    AddRow(Edit("edRData1", "GroupBox1", 240, 61, 113, "00000000", 8, true, 3));
    AddRow(Box("btnRead1", "GroupBox1", 8, 100, 345, 33, "2. Load &Read ID"));
    AddRow(Box("GroupBox2", "tabMode1", 376, 0, 361, 145, "Set ID Code"));
    AddRow(Label("lblSetDec1", "GroupBox2", 24, "ID (Dec):"));
    // 537133569 is 0x20040201, the same site shown in hex on the row below.
    AddRow(Edit("edSSiteDec1", "GroupBox2", 120, 24, 113, "537133569", 10, false));
    AddRow(Edit("edSDataDec1", "GroupBox2", 240, 24, 113, "1", 10, false));
    AddRow(Label("lblSetHex1", "GroupBox2", 61, "ID (Hex):", 3));
    AddRow(Edit("edSSite1", "GroupBox2", 120, 61, 113, "20040201", 8, false, 3));
    AddRow(Edit("edSData1", "GroupBox2", 240, 61, 113, "00000001", 8, false, 3));
    AddRow(Box("btnLoad1", "GroupBox2", 8, 100, 345, 33, "2. &Load ID Code"));
    AddRow(Box("GroupBox3", "tabMode1", 8, 152, 729, 161, "Write Card"));
    AddRow(Label("lblWrite1", "GroupBox3", 21, "Card ID:"));
    AddRow(Edit("edWSite1", "GroupBox3", 120, 21, 113, "20040201", 8, true));
    AddRow(Edit("edWData1", "GroupBox3", 240, 21, 113, "00000001", 8, true));
    AddRow(Label("lblInc1", "GroupBox3", 56, "Increment:"));
    AddRow(Box("pnInc1", "GroupBox3", kAny, 56, 49, 25, "0"));
    AddRow(Box("UpDown1", "GroupBox3", kAny, kAny, 25, 33, nullptr));
    AddRow(Box("btnWrite1", "GroupBox3", 8, 120, 345, 33, "3. &Write Card"));
    AddRow(Box("gbCount1", "GroupBox3", 368, 16, 345, 134, "Counter"));
    Counter("gbCount1", "pnOk1", "pnError1", "pnTotal1", "lblError1");

    // Page "Mode 2": one hexadecimal row at 37..40.
    AddRow(Box("gbRead2", "tabMode2", 8, 0, 361, 145, "Read Card"));
    AddRow(Label("lblReadHex2", "gbRead2", 37, "ID (Hex):", 3));
    AddRow(Edit("edRSite2", "gbRead2", 120, 37, 113, "0000000000", 10, true, 3));
    AddRow(Edit("edRData2", "gbRead2", 240, 37, 113, "0000000000", 10, true, 3));
    AddRow(Box("btnRead2", "gbRead2", 8, 100, 345, 33, "2. Load &Read ID"));
    AddRow(Box("gbSet2", "tabMode2", 376, 0, 361, 145, "Set ID Code"));
    AddRow(Label("lblSetHex2", "gbSet2", 37, "ID (Hex):", 3));
    AddRow(Edit("edSSite2", "gbSet2", 120, 37, 113, "0020040201", 10, false, 3));
    AddRow(Edit("edSData2", "gbSet2", 240, 37, 113, "0000000001", 10, false, 3));
    AddRow(Box("btnLoad2", "gbSet2", 8, 100, 345, 33, "2. &Load ID Code"));
    AddRow(Box("gbWrite2", "tabMode2", 8, 152, 729, 161, "Write Card"));
    AddRow(Label("Label5", "gbWrite2", 21, "Card ID:"));
    AddRow(Edit("edWSite2", "gbWrite2", 120, 21, 113, "0020040201", 10, true));
    AddRow(Edit("edWData2", "gbWrite2", 240, 21, 113, "0000000001", 10, true));
    AddRow(Label("lblInc2", "gbWrite2", 56, "Increment:"));
    AddRow(Box("pnInc2", "gbWrite2", kAny, 56, 49, 25, "0"));
    AddRow(Box("UpDown2", "gbWrite2", kAny, kAny, 25, 33, nullptr));
    AddRow(Box("btnWrite2", "gbWrite2", 8, 120, 345, 33, "3. &Write Card"));
    AddRow(Box("gbCount2", "gbWrite2", 368, 16, 345, 134, "Counter"));
    Counter("gbCount2", "pnOk2", "pnError2", "pnTotal2", "lblErro2");

    // Page "Mode 3": block 7 on top, block 0 at the bottom.
    AddRow(Box("GroupBox4", "tabMode3", 16, 0, 217, 305, "Read Card"));
    AddRow(Box("GroupBox5", "tabMode3", 264, 0, 217, 305, "SET ID Card"));
    AddRow(Box("GroupBox7", "tabMode3", 512, 0, 217, 305, "Write Card"));
    // Labels are listed from the top row (ID7) to the bottom row (ID0), and their names must match
    // the window's object names letter for letter.
    const char *readLabels[] = {"IblRead7Hex3", "IblRead6Hex3", "IbIRear5Hex3", "IbIRead4Hex3",
                                "IbIRead3Hex3", "IbIRead2Hex3", "IbIRead1Hex3", "IbIRead0Hex3"};
    const char *setLabels[] = {"IbISet7Hex3", "IbISet6Hex3", "IbISet5Hex3", "IbISet4Hex3",
                               "IbISet3Hex3", "IbISet2Hex3", "IbISet1Hex3", "IbISet0Hex3"};
    const char *setTexts[] = {"ID7 (Hex):", "ID6 (Hex):", "ID5 (Hex):", "ID4 (Hex):",
                              "ID3 (Hex):", "ID2(Hex):",  "ID1 (Hex):", "ID0 (Hex):"};
    const char *setValues[] = {"00000000", "00000000", "00000000", "00000000",
                               "00000000", "BDEF7BC0", "FFFBDEF7", "00148C40"};
    // For row 0, n = 7 and top = 32; each later row is 32 lower, since top = 32 + 32 * (7 - n) =
    // 32 + 32 * row, so ID0 sits at 256.
    for (int row = 0; row < 8; ++row) {
        const int n = 7 - row;
        const int top = 32 + 32 * (7 - n);
        const QString readText = QStringLiteral("ID%1 (Hex):").arg(n);
        AddRow({readLabels[row], "GroupBox4", 8, top, kAny, kAny, readText});
        // Page 3 read edits are neither read-only nor limited (kNoLimit), unlike the read edits of
        // the other pages; its set edits are limited to 8.
        AddRow({qstrdup(QStringLiteral("edR%1Site3").arg(n).toLatin1().constData()), "GroupBox4",
                88, top, 113, kAny, QStringLiteral("00000000"), kNoLimit, 0});
        AddRow(
            {setLabels[row], "GroupBox5", 8, top, kAny, kAny, QString::fromLatin1(setTexts[row])});
        AddRow({qstrdup(QStringLiteral("edS%1Site3").arg(n).toLatin1().constData()), "GroupBox5",
                88, top, 113, kAny, QString::fromLatin1(setValues[row]), 8, 0});
    }
    AddRow(Box("Button1", "GroupBox7", 16, 32, 185, 33, "1.&Read Card"));
    AddRow(Box("btnLoad3", "GroupBox7", 16, 80, 185, 33, "2.&Load Card"));
    AddRow(Box("btnWrite3", "GroupBox7", 16, 128, 185, 33, "3. &Write Card"));
    AddRow(Box("GroupBox6", "GroupBox7", 16, 176, 185, 113, "Counter"));
    AddRow(Label("IbIOk3", "GroupBox6", 16, "Ok"));
    AddRow(Label("IbIError3", "GroupBox6", 48, "Error"));
    AddRow(Label("IbITotal3", "GroupBox6", 80, "Total"));
    AddRow(Box("pnOk3", "GroupBox6", 80, 16, 89, 25, "0"));
    AddRow(Box("pnError3", "GroupBox6", 80, 48, 89, 25, "0"));
    AddRow(Box("pnTotal3", "GroupBox6", 80, 80, 89, 25, "0"));
}

void TestWindow::controls()
{
    QFETCH(QString, parent);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, ySlack);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(int, readOnly);

    // The data tag is the control's object name, so the row name doubles as the lookup key.
    QWidget *c = find(QTest::currentDataTag());
    QVERIFY2(c, "no control of that name");
    QCOMPARE(c->parentWidget()->objectName(), parent);
    const QRect g = c->geometry();
    if (x != kAny) QCOMPARE(g.x(), x);
    // y may lie anywhere from y to y + ySlack: for a hex row at 61 with slack 3, any top from 61
    // to 64 passes. The actual y is printed on failure.
    if (y != kAny) QVERIFY2(g.y() >= y && g.y() <= y + ySlack, qPrintable(QString::number(g.y())));
    if (w != kAny) QCOMPARE(g.width(), w);
    if (h != kAny) QCOMPARE(g.height(), h);

    // A null text skips the caption check. The casts pick the property that holds the caption for
    // each widget kind, trying edit, label, button and group box in that order.
    if (!text.isNull()) {
        if (auto *edit = qobject_cast<QLineEdit *>(c))
            QCOMPARE(edit->text(), text);
        else if (auto *label = qobject_cast<QLabel *>(c))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QAbstractButton *>(c))
            QCOMPARE(button->text(), text);
        else if (auto *group = qobject_cast<QGroupBox *>(c))
            QCOMPARE(group->title(), text);
        else
            QFAIL("a text was expected of a control that has none");
    }
    // Only edit rows set maxLength or readOnly, so edit is non-null whenever they are compared.
    auto *edit = qobject_cast<QLineEdit *>(c);
    if (maxLength != kAny) QCOMPARE(edit->maxLength(), maxLength);
    if (readOnly != kAny) QCOMPARE(edit->isReadOnly(), readOnly == 1);
    QVERIFY(c->toolTip().isEmpty());
}

void TestWindow::window()
{
    TfrmMain &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("ORVEL Card Write V1.00-01"));
    QCOMPARE(w.objectName(), QStringLiteral("frmMain"));
    // Minimum and maximum both equal the size, so the window cannot be resized, and it has no
    // maximize button.
    QCOMPARE(w.size(), QSize(751, 502));
    QCOMPARE(w.minimumSize(), QSize(751, 502));
    QCOMPARE(w.maximumSize(), QSize(751, 502));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(w.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().pixmap(16, 16).isNull());
    // The icon must hold a real 16 by 16 image, not only one scaled from another size.
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(16, 16)));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The window must be centred on the screen's available area within 2 pixels, measured as the
    // Manhattan distance between the frame's centre and the area's centre.
    const QPoint centre = w.screen()->availableGeometry().center();
    QVERIFY((w.frameGeometry().center() - centre).manhattanLength() <= 2);

    auto *pages = find<QTabWidget>("pagMain");
    QCOMPARE(pages->count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(pages->tabText(i), QStringLiteral("Mode %1").arg(i));
        QCOMPARE(pages->widget(i)->objectName(), QStringLiteral("tabMode%1").arg(i));
    }
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tabMode0"));
    // Pages stay disabled until a connection. Only page 0's write button is visible, because page
    // 0 is current.
    QVERIFY(!pages->isEnabled());
    QVERIFY(find("btnWrite0")->isVisible());
    QVERIFY(!find("btnWrite1")->isVisible());

    const struct
    {
        const char *name;
        int ms;
    } timers[] = {{"tmrBusy", 300}, {"tmrCard", 100}, {"tmrRead", 800}};
    // Each timer is looked up by name, must be a QTimer with that interval, and must not run
    // before a connection.
    for (const auto &t : timers) {
        auto *timer = find<QObject>(t.name);
        QVERIFY2(qobject_cast<QTimer *>(timer), t.name);
        QCOMPARE(static_cast<QTimer *>(timer)->interval(), t.ms);
        QVERIFY(!static_cast<QTimer *>(timer)->isActive());
    }

    QCOMPARE(find<Shape>("shComm")->figure(), Shape::Circle);
    QCOMPARE(find<Shape>("shComm")->fillColor(), QColor(255, 0, 0));
    QCOMPARE(find<Shape>("shCard")->figure(), Shape::RoundRect);
    QCOMPARE(find<Shape>("shCard")->fillColor(), QColor(255, 255, 255));

    auto *com = find<QComboBox>("cmbCom");
    QVERIFY(!com->isEditable());
    // Sixteen fixed entries, where entry i reads i + 1, so the combo index of a port is the port
    // number minus one.
    QCOMPARE(com->count(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(com->itemText(i), QString::number(i + 1));
    QCOMPARE(com->view()->sizeHintForRow(0), 19);

    for (const char *name : {"UpDown0", "UpDown1", "UpDown2"}) {
        auto *spin = find<UpDown>(name);
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 100);
        QCOMPARE(spin->position(), 0);
        QCOMPARE(spin->increment(), 1);
        QVERIFY(!spin->wrap());
    }

    // Panels, labels, shapes and spinners take no focus; every edit does,
    // read-only or not.
    for (QWidget *c : w.findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(c) || qobject_cast<Shape *>(c) || qobject_cast<UpDown *>(c) ||
            qobject_cast<QGroupBox *>(c))
            QVERIFY2(c->focusPolicy() == Qt::NoFocus, qPrintable(c->objectName()));
        if (qobject_cast<QLineEdit *>(c))
            QVERIFY2(c->focusPolicy() & Qt::TabFocus, qPrintable(c->objectName()));
        // No widget in the window carries a tooltip.
        QVERIFY2(c->toolTip().isEmpty(), qPrintable(c->objectName()));
    }
}

void TestWindow::looks_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("back"); // colour name, or a role: highlight, face, caption
    QTest::addColumn<QString>("fore");
    QTest::addColumn<int>("align"); // 0: not checked

    const int right = Qt::AlignRight, left = Qt::AlignLeft, centre = Qt::AlignHCenter;
    // frmMain is the window itself and is looked up differently in looks().
    QTest::newRow("frmMain") << 16 << false << "Arial"
                             << "face"
                             << "" << 0;
    QTest::newRow("pnMsg") << 16 << true << "Arial"
                           << "caption"
                           << "#ffffff" << centre;
    QTest::newRow("lblCom") << 16 << true << "Arial"
                            << ""
                            << "" << right;
    QTest::newRow("cmbCom") << 16 << true << "Arial"
                            << "highlight"
                            << "#ffff00" << 0;
    QTest::newRow("btnConnect") << 16 << true << "Arial"
                                << ""
                                << "" << 0;
    QTest::newRow("lblMode") << 16 << true << "Arial"
                             << ""
                             << "" << right;
    QTest::newRow("pnMode") << 16 << true << "Arial"
                            << "highlight"
                            << "#ffff00" << centre;
    QTest::newRow("gbVer") << 16 << false << "Arial"
                           << ""
                           << "" << 0;
    QTest::newRow("pnSerial") << 13 << true << "Arial"
                              << "highlight"
                              << "#ffff00" << centre;
    QTest::newRow("pnVersion") << 13 << true << "Arial"
                               << "highlight"
                               << "#ffff00" << centre;
    QTest::newRow("pnORVEL") << 11 << false << "Microsoft Sans Serif"
                             << "#ff0000"
                             << "#ffffff" << centre;
    QTest::newRow("lblReadDec0") << 16 << false << "Arial"
                                 << ""
                                 << "" << right;
    QTest::newRow("edRSite0") << 16 << true << "Arial"
                              << "#a6caf0"
                              << "" << 0;
    QTest::newRow("edWData1") << 16 << true << "Arial"
                              << "#a6caf0"
                              << "" << 0;
    QTest::newRow("edSData2") << 16 << true << "Arial"
                              << ""
                              << "" << 0;
    QTest::newRow("btnLoad1") << 16 << true << "Arial"
                              << ""
                              << "" << 0;
    QTest::newRow("pnInc0") << 16 << true << "Arial"
                            << "highlight"
                            << "#ffff00" << centre;
    QTest::newRow("pnOk0") << 16 << true << "Arial"
                           << "highlight"
                           << "#ffff00" << centre;
    QTest::newRow("pnTotal2") << 16 << true << "Arial"
                              << "highlight"
                              << "#ffff00" << centre;
    QTest::newRow("lblOk1") << 16 << false << "Arial"
                            << ""
                            << "" << right;
    QTest::newRow("IblRead7Hex3") << 16 << false << "Arial"
                                  << ""
                                  << "" << left;
    QTest::newRow("IbISet0Hex3") << 16 << false << "Arial"
                                 << ""
                                 << "" << left;
    // Page 3's read edit also fixes a black text colour. Its set edit uses the face colour and
    // normal weight, unlike the set edits of the other pages.
    QTest::newRow("edR7Site3") << 16 << true << "Arial"
                               << "#a6caf0"
                               << "#000000" << 0;
    QTest::newRow("edS0Site3") << 16 << false << "Arial"
                               << "face"
                               << "" << 0;
    QTest::newRow("Button1") << 16 << true << "Arial"
                             << ""
                             << "" << 0;
    QTest::newRow("IbIOk3") << 16 << true << "Arial"
                            << ""
                            << "" << left;
    QTest::newRow("pnOk3") << 16 << true << "Arial"
                           << "caption"
                           << "#ffff00" << centre;
}

void TestWindow::looks()
{
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QString, family);
    QFETCH(QString, back);
    QFETCH(QString, fore);
    QFETCH(int, align);

    QWidget *c =
        QByteArray(QTest::currentDataTag()) == "frmMain" ? m_window : find(QTest::currentDataTag());
    QVERIFY(c);
    QCOMPARE(c->font().pixelSize(), pixels);
    QCOMPARE(c->font().bold(), bold);
    QCOMPARE(c->font().family(), family);

    const QPalette &window = m_window->palette();
    // Named roles come from the window's palette, except caption, which is pnMsg's Window colour.
    // Any other text is parsed as a colour, and an empty one means unchecked.
    const QColor bg = back == u"highlight" ? window.color(QPalette::Highlight)
                      : back == u"face"    ? window.color(QPalette::Window)
                      : back == u"caption" ? find("pnMsg")->palette().color(QPalette::Window)
                                           : QColor(back);
    if (!back.isEmpty()) QCOMPARE(Background(c), bg);
    if (!fore.isEmpty()) QCOMPARE(Foreground(c), QColor(fore));
    if (align)
        QCOMPARE(int(qobject_cast<QLabel *>(c)->alignment() & Qt::AlignHorizontal_Mask), align);
    // The chosen active-caption colour must differ from the face, or the
    // panels drawn on it would vanish into the window.
    if (back == u"caption") QVERIFY(bg != window.color(QPalette::Window));
}

void TestWindow::focusOrder()
{
    // Page 0 walks the set group first, then write, then read. Page 3 ends with its write, load
    // and read buttons.
    const QStringList expected = {
        "btnConnect",  "cmbCom",      "pagMain",     "edSSite0",    "edSData0",  "edSDataDec0",
        "btnLoad0",    "edSSiteDec0", "edWSite0",    "edWData0",    "btnWrite0", "edRSite0",
        "edRData0",    "btnRead0",    "edRSiteDec0", "edRDataDec0", "edRSite1",  "edRData1",
        "edRSiteDec1", "edRDataDec1", "btnRead1",    "edSSite1",    "edSData1",  "edSSiteDec1",
        "edSDataDec1", "btnLoad1",    "edWSite1",    "edWData1",    "btnWrite1", "edRSite2",
        "edRData2",    "btnRead2",    "edSSite2",    "edSData2",    "btnLoad2",  "edWSite2",
        "edWData2",    "btnWrite2",   "edR7Site3",   "edR6Site3",   "edR5Site3", "edR4Site3",
        "edR3Site3",   "edR2Site3",   "edR1Site3",   "edR0Site3",   "edS7Site3", "edS6Site3",
        "edS5Site3",   "edS4Site3",   "edS3Site3",   "edS2Site3",   "edS1Site3", "edS0Site3",
        "btnWrite3",   "btnLoad3",    "Button1"};

    // The Tab chain over every page, hidden ones included; the page
    // control's tab bar stands for the page control.
    auto *tabBar = find<QTabWidget>("pagMain")->tabBar();
    QStringList chain;
    // The walk follows nextInFocusChain from btnConnect until it returns there. The size guard
    // stops a chain that never comes back once it holds one more entry than expected, so the
    // compare fails instead of looping forever.
    QWidget *start = find("btnConnect");
    QWidget *w = start;
    do {
        // The tab bar's scroll buttons are never shown, so never reached.
        if (w->window() == m_window && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            w->parentWidget() != tabBar)
            chain << (w == tabBar ? QStringLiteral("pagMain") : w->objectName());
        w = w->nextInFocusChain();
    } while (w != start && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestWindow::spinnerClicks_data()
{
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("position");

    QTest::newRow("up from 0") << "UpDown0"
                               << "pnInc0" << 0 << true << 1 << 1;
    QTest::newRow("up three times") << "UpDown1"
                                    << "pnInc1" << 0 << true << 3 << 3;
    QTest::newRow("down") << "UpDown2"
                          << "pnInc2" << 10 << false << 2 << 8;
    // Clicks at either limit leave the position unchanged, because the spinner does not wrap.
    QTest::newRow("up at 100 stays") << "UpDown0"
                                     << "pnInc0" << 100 << true << 1 << 100;
    QTest::newRow("up from 99 stops at 100") << "UpDown1"
                                             << "pnInc1" << 99 << true << 3 << 100;
    QTest::newRow("down at 0 stays") << "UpDown2"
                                     << "pnInc2" << 0 << false << 1 << 0;
}

void TestWindow::spinnerClicks()
{
    QFETCH(QString, spinner);
    QFETCH(QString, panel);
    QFETCH(int, start);
    QFETCH(bool, up);
    QFETCH(int, clicks);
    QFETCH(int, position);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    auto *pages = find<QTabWidget>("pagMain");
    pages->setEnabled(true); // as while connected
    auto *spin = m_window->findChild<UpDown *>(spinner);
    // The spinner's last digit is its page index, so the spinner is on the current page and
    // visible to clicks.
    pages->setCurrentIndex(spinner.right(1).toInt());
    spin->setPosition(start);
    QSignalSpy clicked(spin, &UpDown::clicked);
    // A point in the upper quarter hits the up arrow, one in the lower quarter the down arrow.
    const QPoint arrow(spin->width() / 2, up ? spin->height() / 4 : spin->height() * 3 / 4);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(spin, Qt::LeftButton, {}, arrow);
    // clicked fires for every click, even one that cannot move past a limit.
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(spin->position(), position);
    // The panel beside the spinner must always show the resulting position.
    QCOMPARE(m_window->findChild<QLabel *>(panel)->text(), QString::number(position));
}

// FormCreate takes its settings from the keeper, once, and shows the port;
// the window starts disconnected and saves nothing, not even on closing.
void TestWindow::settingsAtStart_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("comIndex");

    QTest::newRow("COM1") << 1 << "19200,e,8,1" << QString() << 0;
    QTest::newRow("COM3") << 3 << "9600,n,8,1" << QString() << 2;
    QTest::newRow("COM16, last entry") << 16 << "9600,n,8,1" << QString() << 15;
    // COM20 lies beyond the 16 entries, so no entry is selected (index -1) while portNumber still
    // holds 20.
    QTest::newRow("COM20, no entry shown") << 20 << "9600,n,8,1" << QString() << -1;
    // The keeper's reason from the start must reach settingsProblem unchanged while the defaults
    // are used.
    QTest::newRow("defaults, with the keeper's reason")
        << 1 << "19200,e,8,1"
        << "settings store /x/settings.reg is a FIFO, not a regular file" << 0;
}

void TestWindow::settingsAtStart()
{
    QFETCH(int, port);
    QFETCH(QString, line);
    QFETCH(QString, problem);
    QFETCH(int, comIndex);

    // The keeper's load result: settings plus a problem text, given to the rig before the window
    // is built.
    cards::SettingsKeeper::Loaded loaded;
    loaded.settings.portNumber = port;
    loaded.settings.lineSettings = line.toStdString();
    loaded.settings.mode1 = {0x5A, 0xA5, true};
    loaded.problem = problem.toStdString();
    OfflineWindow rig(loaded);

    // The settings are loaded exactly once while the window is created.
    QCOMPARE(rig.keeper.loads, 1);
    QCOMPARE(rig.window->portNumber(), port);
    QCOMPARE(rig.window->lineSettings(), line);
    QCOMPARE(rig.window->mode1Format(), loaded.settings.mode1);
    QCOMPARE(rig.window->settingsProblem(), problem);
    QCOMPARE(rig.Get<QComboBox>(QStringLiteral("cmbCom"))->currentIndex(), comIndex);
    QVERIFY(!rig.window->connected());
    QVERIFY(!rig.window->writeBusy());
    QCOMPARE(rig.window->cardFlashTicks(), quint8(0));
    QVERIFY(!rig.Get(QStringLiteral("pagMain"))->isEnabled());
    // Closing must succeed without saving settings or sounding a tone.
    QVERIFY(rig.window->close());
    QVERIFY(rig.keeper.saved.empty());
    QVERIFY(rig.beeper.tones().empty());
}

// SaveSettings hands the window's settings to the keeper; a save that fails
// is reported once, unless the start gave that reason already.
void TestWindow::saveSettings_data()
{
    QTest::addColumn<QString>("atStart"); // the keeper's reason at the start
    QTest::addColumn<QString>("refused"); // its reason now
    QTest::addColumn<QStringList>("reported");

    const QString fifo =
        QStringLiteral("settings store /x/settings.reg is a FIFO, not a regular file");
    QTest::newRow("saved") << QString() << QString() << QStringList();
    QTest::newRow("refused") << QString() << fifo << QStringList{fifo};
    QTest::newRow("refused as at the start") << fifo << fifo << QStringList();
    // A different reason at the start does not hold back the new one; only an identical text is
    // held back.
    QTest::newRow("refused for another reason than at the start")
        << QStringLiteral("settings store /x/settings.reg: the value CommNo is not an integer "
                          "(dword:...)")
        << fifo << QStringList{fifo};
}

void TestWindow::saveSettings()
{
    QFETCH(QString, atStart);
    QFETCH(QString, refused);
    QFETCH(QStringList, reported);

    cards::SettingsKeeper::Loaded loaded;
    loaded.settings.portNumber = 7;
    loaded.settings.lineSettings = "9600,n,8,1";
    loaded.problem = atStart.toStdString();
    OfflineWindow rig(loaded);
    QStringList heard;
    rig.window->SetSettingsReport([&heard](const QString &problem) { heard << problem; });
    // The reason the keeper's next save will refuse with; an empty text lets the save succeed.
    rig.keeper.saveProblem = refused.toStdString();
    // The operator picks COM5 first; that is what is saved.
    rig.window->cmbComChange(4);

    rig.window->SaveSettings();

    // Exactly one save reaches the keeper whether or not it is refused.
    QCOMPARE(rig.keeper.saved.size(), std::size_t(1));
    cards::Settings expected = loaded.settings;
    // Only the port differs from what was loaded: combo index 4 plus one gives port 5.
    expected.portNumber = 5;
    QCOMPARE(rig.keeper.saved.front(), expected);
    QCOMPARE(heard, reported);
}

// Builds main on a QApplication, which the widgets need.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
