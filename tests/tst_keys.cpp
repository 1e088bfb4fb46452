// Keyboard of the window: Enter as the default button, Esc as the cancel
// button, Alt accelerators of the shown page only, and the focus-left event
// of edits.

#include "tests/offlinewindow.h"
#include "ui/editexit.h"
#include "ui/mainwindow.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

// Each function below drives a freshly shown window with keys, clicks or focus changes and watches
// the push buttons through signal spies. Its rows come from the matching _data function, and Qt
// Test calls init and cleanup around every row, so no row sees state left by another.
class TestKeys : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void enter_data();
    void enter();
    void escape_data();
    void escape();
    void accelerators_data();
    void accelerators();
    void focusLeft_data();
    void focusLeft();

  private:
    // Searches all descendants of the window by object name. It yields nullptr when no child of
    // that name and type exists, and callers dereference the result at once, so the names in the
    // data rows must match the window's own.
    template <typename T = QWidget> T *find(const QString &name)
    {
        return m_window->findChild<T *>(name);
    }
    // The tab widget holding the mode pages. Index n is the Mode n page, as the accelerator rows
    // pair page 1 with btnLoad1.
    QTabWidget *pages() { return find<QTabWidget>(QStringLiteral("pagMain")); }
    // Shown, active and, as while connected, with the pages enabled.
    void connectedWindow(int page);

    // Owns the window. m_window only borrows it, which is why cleanup clears the pointer before
    // the rig is destroyed.
    std::unique_ptr<OfflineWindow> m_rig;
    TfrmMain *m_window = nullptr;
};

void TestKeys::init()
{
    // A new rig per row, so enabled states and focus changed by one row never reach the next.
    m_rig = std::make_unique<OfflineWindow>();
    m_window = m_rig->window.get();
    // Key events and QApplication::focusWidget depend on the window holding keyboard focus. Every
    // row compares the focus widget, so the window must be shown and active.
    QVERIFY(m_rig->ShowActive());
}

void TestKeys::cleanup()
{
    m_window = nullptr;
    m_rig.reset();
}

// Puts the window in the state it has after a connect: the pages enabled and one page current.
// Rows that need disabled pages set the state themselves instead.
void TestKeys::connectedWindow(int page)
{
    pages()->setEnabled(true);
    pages()->setCurrentIndex(page);
}

// Each row names the widget that gets the focus, the key and modifiers sent to it, and the one
// button whose clicked signal must fire. An empty name means no button may fire at all.
void TestKeys::enter_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("clicked"); // the one button expected to click, or ""

    const int none = Qt::NoModifier;
    // Plain Return or keypad Enter clicks the default button btnConnect when the focus is in an
    // edit (read-only ones included), the port selector or the tab bar.
    QTest::newRow("edit") << "edSSite0" << int(Qt::Key_Return) << none << "btnConnect";
    QTest::newRow("read-only edit") << "edRData0" << int(Qt::Key_Return) << none << "btnConnect";
    QTest::newRow("keypad Enter in edit")
        << "edSDataDec0" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "btnConnect";
    QTest::newRow("port selector") << "cmbCom" << int(Qt::Key_Return) << none << "btnConnect";
    QTest::newRow("page control") << "pagMain" << int(Qt::Key_Return) << none << "btnConnect";
    QTest::newRow("connect button itself")
        << "btnConnect" << int(Qt::Key_Return) << none << "btnConnect";
    // A focused push button takes Enter itself instead of passing it on to the default button.
    QTest::newRow("other focused button")
        << "btnLoad0" << int(Qt::Key_Return) << none << "btnLoad0";
    QTest::newRow("keypad Enter on button")
        << "btnWrite0" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "btnWrite0";
    // Return with Shift, Ctrl or Alt clicks nothing, whether the focus is in an edit or on a
    // button.
    QTest::newRow("Shift+Enter") << "edSSite0" << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                 << "";
    QTest::newRow("Ctrl+Enter") << "edSSite0" << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                << "";
    QTest::newRow("Alt+Enter") << "edSSite0" << int(Qt::Key_Return) << int(Qt::AltModifier) << "";
    QTest::newRow("Shift+Enter on button")
        << "btnLoad0" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "";
}

// Spies on every push button of the window, so a row proves that exactly the named button clicked
// and every other one stayed still.
void TestKeys::enter()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, clicked);
    // Page 0 is shown with the pages enabled, since disabled widgets cannot take the focus.
    connectedWindow(0);

    QList<QPushButton *> buttons = m_window->findChildren<QPushButton *>();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton *b : buttons)
        spies.push_back(std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));

    // For the page-control row the focus goes to the tab bar, the part of the tab widget that
    // holds keyboard focus.
    QWidget *target = focus == u"pagMain" ? pages()->tabBar() : find(focus);
    target->setFocus(Qt::TabFocusReason);
    // Confirms that the focus really landed. Without this check a refused setFocus would send the
    // key elsewhere, and the row could pass for the wrong reason.
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // spies[i] belongs to buttons[i] because both were filled in the same order. The object name
    // in the failure message tells which button misbehaved.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        QVERIFY2(spies[i]->count() == (buttons[i]->objectName() == clicked ? 1 : 0),
                 qPrintable(buttons[i]->objectName()));
}

// Only the first row clicks btnWrite0. It needs Mode 0 shown, the pages enabled, the write button
// enabled and Esc without a modifier; dropping any one of these leaves Esc without effect.
void TestKeys::escape_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pagesEnabled");
    QTest::addColumn<bool>("writeEnabled");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("clicks");

    QTest::newRow("Mode 0 shown, pages enabled") << 0 << true << true << 0 << true;
    QTest::newRow("pages disabled") << 0 << false << true << 0 << false;
    QTest::newRow("Mode 1 shown") << 1 << true << true << 0 << false;
    QTest::newRow("Mode 3 shown") << 3 << true << true << 0 << false;
    QTest::newRow("write button disabled") << 0 << true << false << 0 << false;
    QTest::newRow("Shift+Esc") << 0 << true << true << int(Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Esc") << 0 << true << true << int(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Esc") << 0 << true << true << int(Qt::AltModifier) << false;
}

// Sets the page and the enabled state directly rather than through connectedWindow, since some
// rows need the pages disabled.
void TestKeys::escape()
{
    QFETCH(int, page);
    QFETCH(bool, pagesEnabled);
    QFETCH(bool, writeEnabled);
    QFETCH(int, modifiers);
    QFETCH(bool, clicks);

    pages()->setCurrentIndex(page);
    pages()->setEnabled(pagesEnabled);
    auto *write0 = find<QPushButton>(QStringLiteral("btnWrite0"));
    write0->setEnabled(writeEnabled);
    QSignalSpy clicked(write0, &QAbstractButton::clicked);
    // Esc must never reach the default button, in any row.
    QSignalSpy connect(find<QPushButton>(QStringLiteral("btnConnect")), &QAbstractButton::clicked);

    // From the port selector, which stays outside the pages.
    QWidget *from = find(QStringLiteral("cmbCom"));
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers));
    // clicks maps to an exact count of 1 or 0, so a double click also fails.
    QCOMPARE(clicked.count(), clicks ? 1 : 0);
    QCOMPARE(connect.count(), 0);
}

// Alt with L, W or R clicks the button of the shown page only; on Mode 3, R belongs to Button1.
// Disabled pages take no page accelerator, while Alt+C reaches btnConnect from any page, even with
// the pages disabled.
void TestKeys::accelerators_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pagesEnabled");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("clicked"); // the one button expected, or ""

    QTest::newRow("Alt+L on Mode 0") << 0 << true << int(Qt::Key_L) << "btnLoad0";
    QTest::newRow("Alt+L on Mode 1") << 1 << true << int(Qt::Key_L) << "btnLoad1";
    QTest::newRow("Alt+L on Mode 3") << 3 << true << int(Qt::Key_L) << "btnLoad3";
    QTest::newRow("Alt+W on Mode 2") << 2 << true << int(Qt::Key_W) << "btnWrite2";
    QTest::newRow("Alt+R on Mode 0") << 0 << true << int(Qt::Key_R) << "btnRead0";
    QTest::newRow("Alt+R on Mode 3") << 3 << true << int(Qt::Key_R) << "Button1";
    QTest::newRow("Alt+L with pages disabled") << 0 << false << int(Qt::Key_L) << "";
    QTest::newRow("Alt+C from any page") << 2 << true << int(Qt::Key_C) << "btnConnect";
    QTest::newRow("Alt+C with pages disabled") << 0 << false << int(Qt::Key_C) << "btnConnect";
}

void TestKeys::accelerators()
{
    QFETCH(int, page);
    QFETCH(bool, pagesEnabled);
    QFETCH(int, key);
    QFETCH(QString, clicked);
    pages()->setCurrentIndex(page);
    pages()->setEnabled(pagesEnabled);

    // Spies on every button, as in enter, to prove that no other page's button with the same
    // letter fired.
    QList<QPushButton *> buttons = m_window->findChildren<QPushButton *>();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton *b : buttons)
        spies.push_back(std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));

    // The focus sits in the port selector, outside the pages, so no focused page button can take
    // the key instead of the accelerator.
    QWidget *from = find(QStringLiteral("cmbCom"));
    from->setFocus();
    QTest::keyClick(from, Qt::Key(key), Qt::AltModifier);
    // The click of an accelerator comes after a short press animation.
    if (!clicked.isEmpty())
        QTRY_COMPARE(spies[buttons.indexOf(find<QPushButton>(clicked))]->count(), 1);
    else
        QTest::qWait(200);
    // Runs after the wait, so a second click, or a late click of another page's button, is still
    // caught.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        QVERIFY2(spies[i]->count() == (buttons[i]->objectName() == clicked ? 1 : 0),
                 qPrintable(buttons[i]->objectName()));
    // The focus stays where it was; a connect attempt locks the selector,
    // which passes the focus on.
    if (clicked != QLatin1String("btnConnect")) QCOMPARE(QApplication::focusWidget(), from);
}

// Only a move of the focus to another control of the same window counts as leaving the edit.
// Return, a switch to another window and back, a popup menu and an accelerator each leave the
// exited signal silent.
void TestKeys::focusLeft_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("exits");

    QTest::newRow("Tab to the next control") << "tab" << 1;
    QTest::newRow("Shift+Tab to the previous control") << "backtab" << 1;
    QTest::newRow("click on another edit") << "click" << 1;
    QTest::newRow("focus set by the program") << "setFocus" << 1;
    QTest::newRow("Return") << "return" << 0;
    QTest::newRow("another window activated and back") << "deactivate" << 0;
    QTest::newRow("popup menu opened and closed") << "popup" << 0;
    QTest::newRow("accelerator of a button") << "accelerator" << 0;
}

void TestKeys::focusLeft()
{
    QFETCH(QString, action);
    QFETCH(int, exits);
    // Page 0 is shown with the pages enabled, so edSSiteDec0 and edSDataDec0 can hold the focus.
    connectedWindow(0);

    auto *edit = find<QLineEdit>(QStringLiteral("edSSiteDec0"));
    auto *other = find<QLineEdit>(QStringLiteral("edSDataDec0"));
    // The watcher the window listens to: of() hands out the one it made.
    QSignalSpy exited(EditExit::of(edit), &EditExit::exited);
    // Exactly one watcher stays on the edit after of() was called, so of() returned the watcher
    // already there and added no second one.
    QCOMPARE(edit->findChildren<EditExit *>().size(), 1);
    // What the window's handler does when the focus leaves: 255 becomes FF.
    edit->setText(QStringLiteral("255"));
    // The site edit starts at 00, so the FF written by the handler stands apart from it. When no
    // exit fires, the edit must still read 00.
    find<QLineEdit>(QStringLiteral("edSSite0"))->setText(QStringLiteral("00"));
    // MouseFocusReason, as if the user had clicked into the edit.
    edit->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), edit);

    if (action == u"tab") {
        QTest::keyClick(edit, Qt::Key_Tab);
    } else if (action == u"backtab") {
        QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    } else if (action == u"click") {
        QTest::mouseClick(other, Qt::LeftButton);
    } else if (action == u"setFocus") {
        other->setFocus();
    } else if (action == u"return") {
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (action == u"deactivate") {
        // A second top-level window takes the activation, which removes the focus from the edit
        // (checked below) without counting as an exit. The main window is then made active again
        // so that the final focus check holds.
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QVERIFY(!edit->hasFocus());
        elsewhere.hide();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    } else if (action == u"popup") {
        // A popup menu takes the focus while it is shown. Closing it and processing pending events
        // returns the focus to the edit.
        QMenu menu;
        menu.addAction(QStringLiteral("item"));
        menu.popup(edit->mapToGlobal(QPoint(5, 5)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        menu.close();
        QCoreApplication::processEvents();
    } else if (action == u"accelerator") {
        // Alt+L clicks btnLoad0 while the edit keeps the focus. QTRY_COMPARE waits for the delayed
        // click before the exits are counted.
        QSignalSpy load(find<QPushButton>(QStringLiteral("btnLoad0")), &QAbstractButton::clicked);
        QTest::keyClick(edit, Qt::Key_L, Qt::AltModifier);
        QTRY_COMPARE(load.count(), 1);
    }
    // exits is 0 or 1, and the text of edSSite0 must follow it.
    QCOMPARE(exited.count(), exits);
    QCOMPARE(find<QLineEdit>(QStringLiteral("edSSite0"))->text(),
             exits ? QStringLiteral("FF") : QStringLiteral("00"));
    // Return starts a connect, which locks the pages and so moves the focus.
    if (action != u"return") QCOMPARE(QApplication::focusWidget() == edit, exits == 0);
}

// QTEST_MAIN builds the QApplication the widgets need and runs every private slot.
QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
