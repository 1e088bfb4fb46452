// Program entry: the application object, the one window frmMain, the
// message loop. The window's exit code is always 0; the command-line
// commands (app/cli.h) have their own.

#include "app/beeper.h"
#include "app/cli.h"
#include "app/settingsstore.h"
#include "link/seriallink.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>

#include <exception>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    // Commands other than the window run before any GUI object exists, so
    // they need no display.
    const cli::Invocation invocation = cli::ParseArguments(argc, argv);
    if (invocation.command != cli::Command::Window) return cli::RunCommand(invocation);

    Application app(argc, argv);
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
        TfrmMain window(beeper, link);
        window.SetOpenFailureReport([&window](const comms::SerialLink &failed) {
            cli::ReportOpenFailure(failed, window.portNumber());
        });
        if (cli::ConnectOnStart()) {
            QTimer::singleShot(0, &window, [&window] {
                window.btnConnectClick();
                window.close();
            });
        }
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
