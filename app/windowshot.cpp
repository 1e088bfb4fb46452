// Renders the window as it stands after start-up to a PNG, and each mode
// page to <name>-mode<N>.png beside it: the pictures in docs/ come from here.
//   orvel-window-shot OUT.png [--pages]
// With --write, the window first connects to the reader of the settings
// store's COM port and writes one card on the page the reader's mode shows
// (Modes 0-2), as the operator's clicks on "1. Connect", the increment's
// up arrow (when it stands at 0) and "3. Write Card" do; the picture shows
// the window after the write. scripts/demo
// takes its picture this way. Exit status 1 when the window did not
// connect or no card was written in time; the picture is saved all the
// same, since it shows why.

#include "app/settingskeeper.h"
#include "app/settingsstore.h"
#include "cards/beeper.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "ui/mainwindow.h"
#include "ui/updown.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

// The pictures need no sound, and no waiting for one.
class SilentBeeper final : public cards::Beeper
{
  public:
    void Beep(int, int) override {}
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVEL Card Write"));
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: orvel-window-shot OUT.png [--pages]\n");
        return 2;
    }
    const QString out = args.at(1);
    const bool pages = args.contains(QStringLiteral("--pages"));
    const bool write = args.contains(QStringLiteral("--write"));

    SilentBeeper beeper;
    comms::SerialLink link;
    // COM n as the window opens it: through the store's port map.
    link.SetPortResolver([](int n) { return store::ResolveComPort(n); });
    StoreSettingsKeeper keeper;
    comms::ReaderLine line(link);
    TfrmMain window(beeper, keeper, line);
    window.show();
    int rc = 0;
    const auto shoot = [&] {
        if (!window.grab().save(out)) {
            std::fprintf(stderr, "orvel-window-shot: cannot save %s\n", qPrintable(out));
            rc = 1;
        }
        if (pages) {
            auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("pagMain"));
            const QFileInfo info(out);
            for (int i = 0; tabs && i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QCoreApplication::processEvents();
                const QString name = info.path() + QLatin1Char('/') + info.completeBaseName() +
                                     QStringLiteral("-mode%1.png").arg(i);
                if (!window.grab().save(name)) rc = 1;
            }
        }
        QApplication::quit();
    };
    QTimer::singleShot(300, &window, [&] {
        if (!write) return shoot();
        const auto button = [&](const QString &name) {
            return window.findChild<QAbstractButton *>(name);
        };
        button(QStringLiteral("btnConnect"))->click();
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("pagMain"));
        const int mode = tabs ? tabs->currentIndex() : -1;
        if (!window.connected() || mode < 0 || mode > 2) {
            std::fprintf(stderr, "orvel-window-shot: %s\n",
                         window.connected() ? "no write on the Mode 3 page"
                                            : "the window did not connect to the reader");
            rc = 1;
            return shoot();
        }
        // The write waits for the line while the card poll holds it; done
        // once the page's total counts it.
        const auto *total = window.findChild<QLabel *>(QStringLiteral("pnTotal%1").arg(mode));
        // A step of 1, as the operator sets it, so that the Card ID moves on
        // to the next one after the write.
        if (auto *step = window.findChild<UpDown *>(QStringLiteral("UpDown%1").arg(mode));
            step && step->position() == 0)
            step->click(UpDown::Up);
        const QString before = total->text();
        button(QStringLiteral("btnWrite%1").arg(mode))->click();
        auto *wait = new QTimer(&window);
        auto *since = new QElapsedTimer;
        since->start();
        QObject::connect(wait, &QTimer::timeout, &window, [&, wait, since, total, before] {
            const bool written = total->text() != before && !window.writeBusy();
            if (!written && since->elapsed() < 15000) return;
            wait->stop();
            delete since;
            if (!written) {
                std::fprintf(stderr, "orvel-window-shot: no card was written in 15 s\n");
                rc = 1;
            }
            // The result's colours and texts as the operator sees them a
            // moment after the write.
            QTimer::singleShot(500, &window, shoot);
        });
        wait->start(100);
    });
    QApplication::exec();
    return rc;
}
