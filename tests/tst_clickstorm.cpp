// An impatient operator: random clicks and key presses on whatever control
// is shown and enabled, arriving every few milliseconds, also in the middle
// of exchanges, write cycles, Mode 3 procedures, page changes and polls.
// The reader must never see a request begin before it has given the
// previous answer, the counters must stay consistent, and nothing crashes.
//
// ORVEL_STORM_SEED sets the seed of the operator's choices.

#include "guirig.h"

#include "ui/updown.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <random>

namespace {

constexpr int kTickMs = 4;
// Until this many line routines ran, so many of them polls and so many
// card procedures (write cycles of every mode, Mode 3 writes and reads).
constexpr int kMinRoutines = 150;
constexpr int kMinProcedures = 80;
constexpr int kMinPolls = 40;
constexpr int kCapMs = 400000;
constexpr quint32 kDefaultSeed = 77031;

const QStringList kModeTexts = {
    QStringLiteral("0 : Normal 1 Page Mode"),
    QStringLiteral("1 : ORVEL 2 Page Mode"),
    QStringLiteral("2 : Normal 2 Page Mode"),
    QStringLiteral("3 : Normal All Block Mode"),
};

// Buttons that start a reader procedure, and those that only move texts.
const QStringList kLineButtons = {QStringLiteral("btnWrite0"), QStringLiteral("btnWrite1"),
                                  QStringLiteral("btnWrite2"), QStringLiteral("Button1"),
                                  QStringLiteral("btnWrite3")};
const QStringList kTextButtons = {QStringLiteral("btnLoad0"), QStringLiteral("btnLoad1"),
                                  QStringLiteral("btnLoad2"), QStringLiteral("btnRead0"),
                                  QStringLiteral("btnRead1"), QStringLiteral("btnRead2"),
                                  QStringLiteral("btnLoad3")};
const QString kTyped = QStringLiteral("0123456789ABCDEFabcdefx$ -");

// The moves that need the reader come on clocks of their own (mean gaps
// below): after the line has been free a short while or long enough for a
// poll, and at random also while it is taken. The moves that only touch the
// window come on every other tick.
constexpr double kProcedureGapMs = 1500; // also while the line is taken
constexpr double kShortIdleMs = 80;
constexpr double kLongIdleMs = 900; // more than the poll's 800 ms
constexpr double kPageGapMs = 8000;
constexpr double kConnectGapMs = 45000; // disconnect; the reconnect follows soon
constexpr double kReconnectGapMs = 1000;
enum Move { TextClick, Spin, Type, FocusNext };
const std::vector<double> kWeights = {20, 20, 30, 5};

class Operator
{
  public:
    Operator(GuiRig &rig, quint32 seed) : m_rig(rig), m_random(seed)
    {
        m_tick.setInterval(kTickMs);
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_nextProcedure = gap(kProcedureGapMs);
        m_nextPage = gap(kPageGapMs);
        m_nextConnect = gap(kConnectGapMs);
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    int moves() const { return m_moves; }

  private:
    // The move is posted, not made here: a click that runs a write cycle
    // then runs in an event of its own, and this timer keeps ticking into it.
    void tick()
    {
        const double now = double(m_clock.elapsed());
        const bool connected = m_rig.window->connected();
        if (connected != m_wasConnected) {
            // A connect or disconnect just ended: a disconnect comes
            // seldom, a reconnect soon.
            m_wasConnected = connected;
            m_nextConnect = now + gap(connected ? kConnectGapMs : kReconnectGapMs);
        }
        if (now >= m_nextConnect) {
            m_nextConnect = now + gap(connected ? kConnectGapMs : kReconnectGapMs);
            // By the button or its accelerator (Alt+D, Alt+C).
            if (pick(2))
                post(&Operator::clickConnect);
            else
                post(&Operator::key, connected ? Qt::Key_D : Qt::Key_C,
                     Qt::KeyboardModifiers(Qt::AltModifier));
            return;
        }
        if (!connected) return;
        if (now >= m_nextPage) {
            m_nextPage = now + gap(kPageGapMs);
            if (pick(3))
                post(&Operator::clickTab);
            else
                post(&Operator::key, Qt::Key_Tab,
                     pick(2) ? Qt::KeyboardModifiers(Qt::ControlModifier)
                             : Qt::ControlModifier | Qt::ShiftModifier);
            return;
        }
        // The line free: the operator starts the next procedure soon, or
        // waits long enough for a poll to come first.
        const bool lineFree =
            m_rig.window->lineOwner() == TfrmMain::LineOwner::None && !m_rig.window->writeBusy();
        if (!lineFree) {
            m_freeSince = -1;
        } else if (m_freeSince < 0) {
            m_freeSince = now;
            m_idleWanted = pick(2) ? gap(kShortIdleMs) : kLongIdleMs + gap(kShortIdleMs);
        }
        const bool idleDone = lineFree && now - m_freeSince >= m_idleWanted;
        if (idleDone || now >= m_nextProcedure) {
            m_nextProcedure = now + gap(kProcedureGapMs);
            m_freeSince = -1;
            static const Qt::Key alt[] = {Qt::Key_W, Qt::Key_R};
            switch (pick(4)) {
            case 0:
            case 1:
                post(&Operator::clickOneOf, kLineButtons);
                break;
            case 2:
                post(&Operator::key, alt[pick(2)], Qt::KeyboardModifiers(Qt::AltModifier));
                break;
            default:
                if (pick(3))
                    post(&Operator::enterOnButton, kLineButtons);
                else
                    post(&Operator::key, Qt::Key_Escape, Qt::KeyboardModifiers());
                break;
            }
            return;
        }
        std::discrete_distribution<int> move(kWeights.begin(), kWeights.end());
        switch (Move(move(m_random))) {
        case TextClick:
            switch (pick(4)) {
            case 0:
                post(&Operator::key, Qt::Key_L, Qt::KeyboardModifiers(Qt::AltModifier));
                break;
            case 1:
                post(&Operator::enterOnButton, kTextButtons);
                break;
            default:
                post(&Operator::clickOneOf, kTextButtons);
                break;
            }
            break;
        case Spin:
            post(&Operator::spin);
            break;
        case Type:
            post(&Operator::type);
            break;
        case FocusNext:
            post(&Operator::key, Qt::Key_Tab, Qt::KeyboardModifiers());
            break;
        }
    }

    double gap(double mean) { return std::exponential_distribution<double>(1.0 / mean)(m_random); }

    template <typename... Args> void post(void (Operator::*move)(Args...), auto... args)
    {
        ++m_moves;
        QTimer::singleShot(0, &m_tick, [this, move, args...] { (this->*move)(args...); });
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Shown and usable, as the operator sees it.
    template <typename T> QList<T *> usable(const QStringList &names = {})
    {
        QList<T *> out;
        for (T *w : m_rig.window->findChildren<T *>())
            if (w->isVisible() && w->isEnabled() &&
                (names.isEmpty() || names.contains(w->objectName())))
                out.append(w);
        return out;
    }

    void clickOneOf(QStringList names)
    {
        const auto buttons = usable<QAbstractButton>(names);
        if (!buttons.isEmpty()) QTest::mouseClick(buttons[pick(buttons.size())], Qt::LeftButton);
    }

    void clickTab()
    {
        auto *pages = m_rig.window->control<QTabWidget>(QStringLiteral("pagMain"));
        QTabBar *bar = pages->tabBar();
        if (bar->isEnabled() && bar->isVisible())
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(pick(bar->count())).center());
    }

    void spin()
    {
        const auto spinners = usable<UpDown>();
        if (spinners.isEmpty()) return;
        UpDown *s = spinners[pick(spinners.size())];
        const int y = pick(2) ? s->height() / 4 : s->height() * 3 / 4;
        QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() / 2, y));
    }

    // A character into a usable edit; moving the focus there makes the
    // edit it left run its exit handler.
    void type()
    {
        QList<QLineEdit *> edits;
        for (QLineEdit *e : usable<QLineEdit>())
            if (!e->isReadOnly()) edits.append(e);
        if (edits.isEmpty()) return;
        QLineEdit *e = edits[pick(edits.size())];
        QTest::mouseClick(e, Qt::LeftButton);
        if (pick(5) == 0)
            QTest::keyClick(e, Qt::Key_Backspace);
        else
            QTest::keyClick(e, kTyped.at(pick(kTyped.size())).toLatin1());
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers)
    {
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != m_rig.window.get()) target = m_rig.window.get();
        QTest::keyClick(target, k, modifiers);
    }

    // Enter anywhere but on a button is the connect button's; the storm
    // presses it on one of the page buttons only.
    void enterOnButton(QStringList names)
    {
        auto buttons = usable<QAbstractButton>(names);
        if (buttons.isEmpty()) return;
        QAbstractButton *b = buttons[pick(buttons.size())];
        b->setFocus();
        if (QApplication::focusWidget() == b) QTest::keyClick(b, Qt::Key_Return);
    }

    void clickConnect()
    {
        auto *b = m_rig.Get<QAbstractButton>("btnConnect");
        if (b->isEnabled()) QTest::mouseClick(b, Qt::LeftButton);
    }

    GuiRig &m_rig;
    std::mt19937 m_random;
    QTimer m_tick;
    QElapsedTimer m_clock;
    double m_nextProcedure = 0;
    double m_freeSince = -1;
    double m_idleWanted = 0;
    double m_nextPage = 0;
    double m_nextConnect = 0;
    bool m_wasConnected = true;
    int m_moves = 0;
};

class EventCounter : public QObject
{
  public:
    EventCounter(QObject *watched, std::function<void(QEvent *)> seen) : m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_seen(event);
        return false;
    }

  private:
    std::function<void(QEvent *)> m_seen;
};

int Number(const GuiRig &rig, const QByteArray &panel)
{
    bool ok = false;
    const int n = rig.Text(panel.constData()).toInt(&ok);
    return ok ? n : -1;
}

} // namespace

class TestClickStorm : public QObject
{
    Q_OBJECT

  private slots:
    void clicksDuringExchanges();
    void pageDuringExchange_data();
    void pageDuringExchange();
};

void TestClickStorm::clicksDuringExchanges()
{
    bool seeded = false;
    const int seedValue = qEnvironmentVariableIntValue("ORVEL_STORM_SEED", &seeded);
    const quint32 seed = seeded ? quint32(seedValue) : kDefaultSeed;

    GuiRig rig(0);
    // Answers that take the line's real time, so that exchanges last long
    // enough to be hit; faults that end an exchange early or make it wait
    // its full budget, but no late answer (that one overlaps by design).
    rig.reader.SetPacing(true);
    rig.reader.SetAnswerDelay(5);
    rig.reader.SetRandomFaults(0.05, seed,
                               {sim::Fault::Silent, sim::Fault::BadChecksum,
                                sim::Fault::WrongLength, sim::Fault::RejectWrite,
                                sim::Fault::NoCard, sim::Fault::Noise});
    QVERIFY(rig.Connect());
    rig.reader.ClearLog();

    int polls = 0;
    QObject::connect(rig.Timer("tmrRead"), &QTimer::timeout, rig.window.get(), [&] {
        // Runs after the window's own handler: a tick that found the line
        // taken by a procedure left WriteBusy as it was.
        if (!rig.window->writeBusy()) ++polls;
    });
    // A Mode 3 read counts nowhere on the window; it disables its button
    // for its run.
    int reads = 0;
    auto *readButton = rig.Get<QAbstractButton>("Button1");
    EventCounter readStarts(readButton, [readButton, &reads](QEvent *e) {
        if (e->type() == QEvent::EnabledChange && readButton->testAttribute(Qt::WA_ForceDisabled))
            ++reads;
    });
    const auto procedures = [&rig, &reads] {
        int n = reads;
        for (const char *mode : {"0", "1", "2", "3"})
            n += Number(rig, QByteArray("pnTotal") + mode);
        return n;
    };

    Operator storm(rig, seed);
    QElapsedTimer clock;
    clock.start();
    storm.start();
    const auto enough = [&] {
        const int n = procedures();
        return n >= kMinProcedures && polls >= kMinPolls && n + polls >= kMinRoutines;
    };
    while (!enough() && clock.elapsed() < kCapMs)
        QTest::qWait(50);
    storm.stop();
    const qint64 elapsed = clock.elapsed();

    // Let what the last moves started run out, then hand the page back to
    // an operator who waits.
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.window->lineOwner() == TfrmMain::LineOwner::None && !rig.window->writeBusy(), 5000);
    QTest::qWait(500);

    const std::vector<sim::Request> log = rig.reader.Requests();
    qInfo("storm: seed %u, %.1f s, %d moves, %d procedures (%d Mode 3 reads), %d polls, "
          "%zu requests",
          seed, double(elapsed) / 1000.0, storm.moves(), procedures(), reads, polls, log.size());
    QVERIFY2(elapsed < kCapMs, "the storm did not get through its cycles and polls in time");
    QCOMPARE(rig.reader.OverlappingRequests(), 0);
    for (const sim::Request &r : log)
        QVERIFY2(!r.overlapped, r.command.c_str());

    for (const char *mode : {"0", "1", "2", "3"}) {
        const QByteArray m(mode);
        QCOMPARE(Number(rig, "pnOk" + m) + Number(rig, "pnError" + m), Number(rig, "pnTotal" + m));
    }

    // The page shown is the mode named, whatever the storm did to the tabs.
    auto *pages = rig.window->control<QTabWidget>(QStringLiteral("pagMain"));
    QCOMPARE(rig.Text("pnMode"), kModeTexts.at(pages->currentIndex()));

    // Still a working window: it connects, and a disconnect lets go of the port.
    if (!rig.window->connected()) QVERIFY(rig.Connect());
    rig.Click("btnConnect");
    QVERIFY(!rig.window->connected());
    QVERIFY(rig.PortFree());
}

// A page picked while the line is held, by a click or by Ctrl+Tab (which
// the tab bar's lock does not stop), still puts the reader into that mode
// once the line is free: page, pnMode and reader agree.
void TestClickStorm::pageDuringExchange_data()
{
    QTest::addColumn<int>("readerMode");
    QTest::addColumn<QString>("during"); // what holds the line
    QTest::addColumn<bool>("keyboard");  // Ctrl+Tab from the focus, else a tab click
    QTest::addColumn<int>("target");

    QTest::newRow("tab clicked during a poll") << 0 << "poll" << false << 2;
    QTest::newRow("tab clicked during a page change") << 0 << "page change" << false << 2;
    QTest::newRow("tab clicked during the connect's page change") << 0 << "connect" << false << 1;
    QTest::newRow("Ctrl+Tab during a write cycle") << 0 << "write" << true << 1;
    QTest::newRow("Ctrl+Tab during a Mode 3 read") << 3 << "read" << true << 0;
}

void TestClickStorm::pageDuringExchange()
{
    QFETCH(int, readerMode);
    QFETCH(QString, during);
    QFETCH(bool, keyboard);
    QFETCH(int, target);

    GuiRig rig(readerMode);
    // Answers that keep each exchange waiting, so that events come in.
    rig.reader.SetAnswerDelay(30);
    auto *pages = rig.window->control<QTabWidget>(QStringLiteral("pagMain"));
    QTabBar *bar = pages->tabBar();
    const auto clickTab = [bar](int index) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    };

    using Owner = TfrmMain::LineOwner;
    const Owner owner = during == QLatin1String("poll")          ? Owner::Poll
                        : during == QLatin1String("page change") ? Owner::PageChange
                        : during == QLatin1String("connect")     ? Owner::Connect
                                                                 : Owner::Procedure;
    if (owner != Owner::Connect) QVERIFY(rig.Connect());
    rig.Once(
        [&] {
            return rig.window->connected() && rig.window->lineOwner() == owner &&
                   rig.link.InExchange();
        },
        [&] {
            if (keyboard) {
                // From a field of the page shown, where the operator types.
                auto *field = pages->currentWidget()->findChild<QLineEdit *>();
                field->setFocus();
                QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
            } else
                clickTab(target);
        });
    if (owner == Owner::Connect)
        QVERIFY(rig.Connect());
    else if (during == QLatin1String("page change"))
        clickTab(3);
    else if (during == QLatin1String("write"))
        rig.Click("btnWrite0");
    else if (during == QLatin1String("read"))
        rig.Click("Button1");
    QTRY_VERIFY(rig.OnceFired());

    QCOMPARE(pages->currentIndex(), target);
    QTRY_COMPARE(rig.reader.Mode(), target);
    QCOMPARE(rig.Text("pnMode"), kModeTexts.at(target));
    QTRY_COMPARE(rig.window->lineOwner(), Owner::None);
    QCOMPARE(rig.reader.Mode(), target);
}

QTEST_MAIN(TestClickStorm)
#include "tst_clickstorm.moc"
