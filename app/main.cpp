// Program entry: the application object, the one window frmMain, the
// message loop. The window's exit code is 0, or 1 when there is no display
// to open it on; the command-line commands (app/commands.h) have their own.
// Every reason the program prints goes through the journal (app/journal.h).

#include "app/alsabeeper.h"
#include "app/cli.h"
#include "app/closesignals.h"
#include "app/commands.h"
#include "app/journal.h"
#include "app/settingskeeper.h"
#include "app/settingsstore.h"
#include "app/storereasons.h"
#include "app/timerslack.h"
#include "ledger/deskledger.h"
#include "link/readerline.h"
#include "link/reasons.h"
#include "link/seriallink.h"
#include "ui/ledgerquestions.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace {

// Qt's messages while the application object reaches for the display. When
// it cannot, Qt prints a page about platform plugins and aborts; the
// operator gets one line and exit status 1 instead. When it can, the
// messages are passed on as they came.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
QList<HeldMessage> g_held;

QString NoDisplayText()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const bool noDisplay = display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    QString why;
    if (noDisplay) {
        why = QStringLiteral("no display");
    } else {
        for (const HeldMessage &m : g_held)
            if (m.text.contains(QStringLiteral("could not connect to display")))
                why = QStringLiteral("cannot connect to the display %1").arg(display);
        if (why.isEmpty()) why = QStringLiteral("the window cannot be opened on this display");
    }
    return QStringLiteral("%1: run it in a desktop session, or under xvfb-run").arg(why);
}

void HoldMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        journal::Say(NoDisplayText());
        // The application object is half made; nothing of it may run down.
        std::_Exit(1);
    }
    g_held.append({type, context.file, context.function, context.category, context.line, text});
}

void PassHeldMessages()
{
    for (const HeldMessage &m : std::exchange(g_held, {})) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
}

void ReportException(const QString &what)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), what);
}

QString Describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

// An exception thrown by a handler is reported and the loop goes on, as the
// loop of a desktop toolkit does; Qt itself must never see it.
class Application : public QApplication
{
  public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ReportException(Describe(std::current_exception()));
        }
        return false;
    }
};

// The port as the reasons name it: COM n through the store's port map, with
// the window's line settings.
comms::PortNaming Naming(const TfrmMain &window)
{
    const QString path = store::DefaultStorePath();
    return store::PortNamingOf(path, window.portNumber(), window.lineSettings(),
                               store::LineSettingsSource(path));
}

void ReportLedgerAtStart(const ledger::DeskLedger &ledger)
{
    if (!ledger.usable()) journal::Say(comms::LedgerUnusableText(ledger.reason()));
    for (const QString &problem : ledger.problems())
        journal::Say(QStringLiteral("ledger: ") + problem, journal::Level::Warning);
}

} // namespace

int main(int argc, char *argv[])
{
    app::TightenTimerSlack();
    journal::Start(QLatin1String(cli::kProgram), true, cli::EchoSyslog());
    // Commands other than the window run before any GUI object exists, so
    // they need no display.
    const cli::Invocation invocation = cli::ParseArguments(argc, argv);
    if (invocation.command != cli::Command::Window) return cli::RunCommand(invocation);

    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    Application app(argc, argv);
    qInstallMessageHandler(previous);
    PassHeldMessages();
    // Not setApplicationDisplayName: on X11 Qt appends it to every window
    // title, and the window's caption is its own.
    QApplication::setApplicationName(QStringLiteral("ORVEL Card Write"));
    // One style everywhere, so the fixed pixel layout looks the same on every
    // desktop.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(TfrmMain::Icon());

    try {
        AlsaBeeper beeper;
        comms::SerialLink link;
        link.SetPortResolver([](int n) { return store::ResolveComPort(n); });
        link.SetTrace(invocation.trace);
        StoreSettingsKeeper keeper(
            {}, [](const QString &line) { journal::Say(line, journal::Level::Warning); });
        comms::ReaderLine line(link);
        // Declared before the window, which records in it until it is gone.
        std::unique_ptr<ledger::DeskLedger> ledger;
        MessageBoxQuestions questions;
        TfrmMain window(beeper, keeper, line);
        // Reasons go to standard error and the journal; the window itself
        // shows no more.
        if (!window.settingsProblem().isEmpty())
            journal::Say(store::SettingsAtStartText(window.settingsProblem(), window.portNumber(),
                                                    window.lineSettings()),
                         journal::Level::Warning);
        window.SetSettingsReport([](const QString &problem) {
            journal::Say(store::SettingsNotSavedText(problem), journal::Level::Warning);
        });
        window.SetOpenFailureReport([&window](const comms::SerialLink &failed) {
            const QString text = comms::OpenFailureText(failed, Naming(window));
            if (!text.isEmpty()) journal::Say(text);
        });
        window.SetNoAnswerReport([&window](const comms::SerialLink &silent) {
            journal::Say(comms::NoAnswerText(silent, Naming(window)));
        });
        line.SetLineLostReport([&window](const comms::SerialLink &lost, const QString &reason) {
            journal::Say(comms::LineLostText(lost, Naming(window), reason));
        });
        // A card not written, or its ledger row not recorded.
        window.SetNoteReport(
            [](const QString &text) { journal::Say(text, journal::Level::Error); });
        // The command line's --ledger wins over the store's value.
        ledger::Choice choice = ledger::ChooseTarget(invocation.ledger, window.ledgerSetting());
        if (!invocation.ledger && !window.ledgerSettingProblem().isEmpty()) {
            // A ledger was meant: no card is written without its record.
            choice.kind = ledger::Choice::Kind::Refused;
            choice.reason = window.ledgerSettingProblem();
        }
        ledger = ledger::DeskLedger::Open(choice, invocation.desk);
        if (ledger) {
            ReportLedgerAtStart(*ledger);
            window.UseLedger(*ledger, questions);
            if (!cli::ConnectOnStart())
                QTimer::singleShot(0, &window, [&window] { window.ReviewLedger(); });
        }
        if (cli::ConnectOnStart()) {
            QTimer::singleShot(0, &window, [&window] {
                window.btnConnectClick();
                if (cli::CloseAfterConnect()) window.close();
            });
        }
        // A signal closes as the close button does; the quit also ends a
        // question waiting for its answer, which would keep the loop running.
        const app::CloseSignals closeSignals([&window] {
            window.close();
            QCoreApplication::quit();
        });
        frmMain = &window;
        window.show();
        QApplication::exec();
        frmMain = nullptr;
    } catch (...) {
        frmMain = nullptr;
        ReportException(Describe(std::current_exception()));
    }
    return 0;
}
