#include "ui/mainwindow.h"

#include "ui/editexit.h"
#include "ui/fieldtext.h"
#include "ui/form.h"
#include "ui/shape.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>

TfrmMain *frmMain = nullptr;

namespace {

constexpr int kBusyIntervalMs = 300;
constexpr int kCardIntervalMs = 100;
constexpr int kReadIntervalMs = 800;
constexpr quint8 kLastCountedFlashTick = 5; // ticks 1..6 count, the 7th ends the flash
constexpr int kComItemHeight = 19;

// Qt has no role for the active title bar; the classic dark title blue keeps
// the white and yellow captions drawn on it readable on every desktop.
const QColor kActiveCaption(10, 36, 106);

// The form gives its fonts in points; the layout is laid out in pixels at 96
// dots per inch, so the sizes are pinned to pixels to hold on any screen.
void PinFontsToPixels(QWidget *root)
{
    QFont f = root->font();
    if (f.pixelSize() <= 0 && f.pointSizeF() > 0) {
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
        root->setFont(f);
    }
    for (QWidget *child : root->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        PinFontsToPixels(child);
}

void Colour(QWidget *w, QPalette::ColorRole back, const QColor &bg, QPalette::ColorRole fore,
            const QColor &fg)
{
    QPalette p = w->palette();
    p.setColor(back, bg);
    p.setColor(fore, fg);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void PanelColours(QLabel *panel, const QColor &bg, const QColor &fg)
{
    Colour(panel, QPalette::Window, bg, QPalette::WindowText, fg);
}

void EditColours(QLineEdit *edit, const QColor &bg, const QColor &fg)
{
    Colour(edit, QPalette::Base, bg, QPalette::Text, fg);
}

} // namespace

TfrmMain::TfrmMain(cards::Beeper &beeper, cards::SettingsKeeper &keeper, comms::ReaderLine &line,
                   QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmMain>()), m_beeper(beeper), m_keeper(keeper),
      m_line(line)
{
    ui->setupUi(this);
    for (QWidget *w : findChildren<QWidget *>())
        if (!w->objectName().isEmpty()) m_controls.insert(w->objectName(), w);
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        KeepTypingLimit(edit);
    mapDesk();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(Icon());
    setupLooks();
    setupTimers();
    connectControls();
    ui->btnConnect->setFocus();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

QIcon TfrmMain::Icon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/orvel-%1.png").arg(size), QSize(size, size));
    return icon;
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_centred) return;
    m_centred = true;
    // Centred with its frame, which exists only once the window is shown.
    if (const QScreen *s = screen()) {
        const QRect frame = frameGeometry();
        move(s->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void TfrmMain::setupLooks()
{
    // Linux has no face of this name; the footer takes Arial's stand-in.
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                               {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    PinFontsToPixels(this);
    setAutoFillBackground(true);

    PanelColours(ui->pnMsg, kActiveCaption, kWhite);
    ui->shComm->setFillColor(kRed);
    ui->shCard->setFillColor(kWhite);

    const QColor highlight = palette().color(QPalette::Highlight);
    for (QLabel *panel : {ui->pnMode, ui->pnSerial, ui->pnVersion, ui->pnInc0, ui->pnInc1,
                          ui->pnInc2, ui->pnOk0, ui->pnError0, ui->pnTotal0, ui->pnOk1,
                          ui->pnError1, ui->pnTotal1, ui->pnOk2, ui->pnError2, ui->pnTotal2})
        PanelColours(panel, highlight, kYellow);
    for (QLabel *panel : {ui->pnOk3, ui->pnError3, ui->pnTotal3})
        PanelColours(panel, kActiveCaption, kYellow);
    PanelColours(ui->pnORVEL, kRed, kWhite);

    // A drop-down list draws itself as a button; its popup list uses Base.
    QPalette combo = ui->cmbCom->palette();
    for (auto role : {QPalette::Button, QPalette::Base})
        combo.setColor(role, highlight);
    for (auto role : {QPalette::ButtonText, QPalette::Text})
        combo.setColor(role, kYellow);
    ui->cmbCom->setPalette(combo);
    // The style's menu-like list ignores item sizes; a plain delegate keeps
    // the fixed item height.
    ui->cmbCom->setItemDelegate(new QStyledItemDelegate(ui->cmbCom));
    for (int i = 0; i < ui->cmbCom->count(); ++i)
        ui->cmbCom->setItemData(i, QSize(0, kComItemHeight), Qt::SizeHintRole);

    for (QWidget *page : {ui->tabMode0, ui->tabMode1, ui->tabMode2})
        for (QLineEdit *edit : page->findChildren<QLineEdit *>())
            if (edit->isReadOnly()) EditColours(edit, kSkyBlue, Qt::black);
    const QColor buttonFace = palette().color(QPalette::Window);
    const QColor windowText = palette().color(QPalette::WindowText);
    for (QLineEdit *edit : ui->tabMode3->findChildren<QLineEdit *>()) {
        if (edit->objectName().startsWith(QLatin1String("edR")))
            EditColours(edit, kSkyBlue, Qt::black);
        else
            EditColours(edit, buttonFace, windowText);
    }

    // Tabs as flat buttons: no page frame, the shown page's tab pressed in.
    ui->pagMain->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background: palette(button); border: 1px solid palette(mid);"
        " border-radius: 2px; padding: 2px 14px; margin: 2px 3px 2px 0px; }"
        "QTabBar::tab:selected { background: palette(light); border-color: palette(shadow); }"));
}

void TfrmMain::setupTimers()
{
    // Timers live in code, not in the form, and each waits for a handler to
    // start it.
    const auto make = [this](const char *name, int ms) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(ms);
        t->setTimerType(Qt::PreciseTimer);
        return t;
    };
    tmrBusy = make("tmrBusy", kBusyIntervalMs);
    tmrCard = make("tmrCard", kCardIntervalMs);
    tmrRead = make("tmrRead", kReadIntervalMs);
    m_line.SetPollTimer(tmrRead);
}

void TfrmMain::connectControls()
{
    // Enter and Esc are looked at before the focused control sees them.
    qApp->installEventFilter(this);

    connect(tmrBusy, &QTimer::timeout, this, &TfrmMain::tmrBusyTimer);
    connect(tmrCard, &QTimer::timeout, this, &TfrmMain::tmrCardTimer);
    connect(tmrRead, &QTimer::timeout, this, &TfrmMain::tmrReadTimer);
    connect(&m_line, &comms::ReaderLine::changed, this, &TfrmMain::lineChanged);
    connect(&m_line, &comms::ReaderLine::lost, this, &TfrmMain::EndLostConnection);
    // Only the operator's choices: the program's own selections do not run
    // these handlers.
    connect(ui->cmbCom, &QComboBox::activated, this, &TfrmMain::cmbComChange);
    connect(ui->pagMain, &QTabWidget::currentChanged, this, &TfrmMain::pagMainChange);
    connect(ui->btnConnect, &QPushButton::clicked, this, &TfrmMain::btnConnectClick);
    connect(ui->btnWrite0, &QPushButton::clicked, this, &TfrmMain::btnWrite0Click);
    connect(ui->btnWrite1, &QPushButton::clicked, this, &TfrmMain::btnWrite1Click);
    connect(ui->btnWrite2, &QPushButton::clicked, this, &TfrmMain::btnWrite2Click);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(ui->btnLoad3, &QPushButton::clicked, this, &TfrmMain::btnLoad3Click);
    connect(ui->btnWrite3, &QPushButton::clicked, this, &TfrmMain::btnWrite3Click);
    connect(ui->UpDown0, &UpDown::clicked, this, &TfrmMain::UpDown0Click);
    connect(ui->UpDown1, &UpDown::clicked, this, &TfrmMain::UpDown1Click);
    connect(ui->UpDown2, &UpDown::clicked, this, &TfrmMain::UpDown2Click);
    // Focus leaving an edit; edSSite2 and edSData2 run the Mode 1 handlers.
    connect(EditExit::of(ui->edSSiteDec0), &EditExit::exited, this, &TfrmMain::edSSiteDec0Exit);
    connect(EditExit::of(ui->edSDataDec0), &EditExit::exited, this, &TfrmMain::edSDataDec0Exit);
    connect(EditExit::of(ui->edSSite0), &EditExit::exited, this, &TfrmMain::edSSite0Exit);
    connect(EditExit::of(ui->edSData0), &EditExit::exited, this, &TfrmMain::edSData0Exit);
    connect(EditExit::of(ui->edSDataDec1), &EditExit::exited, this, &TfrmMain::edSDataDec1Exit);
    connect(EditExit::of(ui->edSSite1), &EditExit::exited, this, &TfrmMain::edSSite1Exit);
    connect(EditExit::of(ui->edSData1), &EditExit::exited, this, &TfrmMain::edSData1Exit);
    connect(EditExit::of(ui->edSSite2), &EditExit::exited, this, &TfrmMain::edSSite1Exit);
    connect(EditExit::of(ui->edSData2), &EditExit::exited, this, &TfrmMain::edSData1Exit);
    // Typed or set by a conversion; a text set equal to the old one is silent.
    connect(ui->edSSiteDec1, &QLineEdit::textChanged, this, &TfrmMain::edSSiteDec1Change);
    connect(ui->btnLoad0, &QPushButton::clicked, this, &TfrmMain::btnLoad0Click);
    connect(ui->btnLoad1, &QPushButton::clicked, this, &TfrmMain::btnLoad1Click);
    connect(ui->btnLoad2, &QPushButton::clicked, this, &TfrmMain::btnLoad2Click);
    connect(ui->btnRead0, &QPushButton::clicked, this, &TfrmMain::btnRead0Click);
    connect(ui->btnRead1, &QPushButton::clicked, this, &TfrmMain::btnRead1Click);
    connect(ui->btnRead2, &QPushButton::clicked, this, &TfrmMain::btnRead2Click);
}

void TfrmMain::FormCreate()
{
    const cards::SettingsKeeper::Loaded loaded = m_keeper.Load();
    m_settings = loaded.settings;
    m_settingsProblem = QString::fromStdString(loaded.problem);

    CardFlashTicks = 0;
    setState(State::Disconnected); // Connected false, pages disabled
    const int port = m_settings.portNumber;
    ui->cmbCom->setCurrentIndex(port <= ui->cmbCom->count() ? port - 1 : -1);
}

void TfrmMain::SaveSettings()
{
    // Nothing is shown and nothing retried; the reason goes to whoever
    // listens, unless it is the one the start already gave.
    const QString problem = QString::fromStdString(m_keeper.Save(m_settings));
    if (!problem.isEmpty() && m_settingsReport && problem != m_settingsProblem)
        m_settingsReport(problem);
}

void TfrmMain::setState(State state)
{
    m_state = state;
    updateControls();
}

void TfrmMain::mapDesk()
{
    const auto find = [this](std::string_view name, const char *kind) {
        QWidget *w = control(QString::fromLatin1(name.data(), qsizetype(name.size())));
        if (!w) qFatal("the form has no %s %.*s", kind, int(name.size()), name.data());
        return w;
    };
    const auto wrong = [](std::string_view name, const char *kind) {
        qFatal("%.*s on the form is no %s", int(name.size()), name.data(), kind);
    };
    for (int i = 0; i < cards::kFieldCount; ++i) {
        const std::string_view name = cards::Name(static_cast<cards::Field>(i));
        QWidget *w = find(name, "field");
        m_fields[i] = {qobject_cast<QLineEdit *>(w), qobject_cast<QLabel *>(w)};
        if (!m_fields[i].edit && !m_fields[i].panel) wrong(name, "edit or panel");
    }
    for (int i = 0; i < cards::kSpinnerCount; ++i) {
        const std::string_view name = cards::Name(static_cast<cards::Spinner>(i));
        m_spinners[i] = qobject_cast<UpDown *>(find(name, "spinner"));
        if (!m_spinners[i]) wrong(name, "spinner");
    }
    for (int i = 0; i < cards::kButtonCount; ++i) {
        const std::string_view name = cards::Name(static_cast<cards::Button>(i));
        m_buttons[i] = qobject_cast<QAbstractButton *>(find(name, "button"));
        if (!m_buttons[i]) wrong(name, "button");
    }
    for (int i = 0; i < cards::kIndicatorCount; ++i) {
        const std::string_view name = cards::Name(static_cast<cards::Indicator>(i));
        m_indicators[i] = qobject_cast<Shape *>(find(name, "indicator"));
        if (!m_indicators[i]) wrong(name, "shape");
    }
}

QWidget *TfrmMain::control(const QString &name) const
{
    return m_controls.value(name, nullptr);
}

void TfrmMain::updateControls()
{
    ui->pagMain->setEnabled(m_state == State::Connected);
    // No page change in the middle of a card procedure: the reader's mode
    // must stay what the procedure started with.
    ui->pagMain->tabBar()->setEnabled(m_line.owner() != LineOwner::Procedure);
    ui->cmbCom->setEnabled(!m_busyIndicator);
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setEnabled(!m_buttonsHeld[i]);
}

void TfrmMain::lineChanged()
{
    // A connection that ended under the window (a lost line) disables the
    // pages at once and holds the Connect button off until its ending.
    if (m_state == State::Connected && !m_line.Live()) m_state = State::Disconnecting;
    updateControls();
}

void TfrmMain::EnableTimer(QTimer *timer, bool enabled)
{
    if (!enabled)
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}

void TfrmMain::tmrBusyTimer()
{
    if (tmrBusyTag == 1) {
        tmrBusyTag = 0;
        ui->shComm->setFillColor(kYellow);
    } else {
        tmrBusyTag = 1;
        ui->shComm->setFillColor(kRed);
    }
}

void TfrmMain::tmrCardTimer()
{
    if (CardFlashTicks <= kLastCountedFlashTick) {
        ++CardFlashTicks;
        return;
    }
    ui->shCard->setFillColor(kWhite);
    tmrCard->stop();
    CardFlashTicks = 0;
}

void TfrmMain::FlashCard(bool resetTicks)
{
    ui->shCard->setFillColor(kYellow);
    EnableTimer(tmrCard, true);
    if (resetTicks) CardFlashTicks = 0;
}

void TfrmMain::UpDown0Click(UpDown::Button)
{
    ui->pnInc0->setText(QString::number(ui->UpDown0->position()));
}

void TfrmMain::UpDown1Click(UpDown::Button)
{
    ui->pnInc1->setText(QString::number(ui->UpDown1->position()));
}

void TfrmMain::UpDown2Click(UpDown::Button)
{
    ui->pnInc2->setText(QString::number(ui->UpDown2->position()));
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        // Popups (the selector's list) are windows of their own and keep
        // their keys.
        if (target->window() == this && keyPressed(target, static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMain::keyPressed(QWidget *target, QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter clicks a focused button, and the default button from
        // anywhere else. Qt has default buttons only in dialogs.
        if (auto *button = qobject_cast<QAbstractButton *>(target)) {
            if (button->isEnabled()) button->click();
        } else if (ui->btnConnect->isEnabled()) {
            ui->btnConnect->click();
        }
        return true;
    case Qt::Key_Escape:
        // The cancel button acts only while it could take the focus: its
        // page shown and the pages enabled.
        if (ui->btnWrite0->isVisible() && ui->btnWrite0->isEnabled()) {
            ui->btnWrite0->click();
            return true;
        }
        return false;
    default:
        return false;
    }
}
