// Renders the window as it stands after start-up to a PNG, and each mode
// page to <name>-mode<N>.png beside it: the pictures in docs/ come from here.
//   orvel-window-shot OUT.png [--pages]

#include "app/settingskeeper.h"
#include "cards/beeper.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QFileInfo>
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

    SilentBeeper beeper;
    comms::SerialLink link;
    StoreSettingsKeeper keeper;
    comms::ReaderLine line(link);
    TfrmMain window(beeper, keeper, line);
    window.show();
    int rc = 0;
    QTimer::singleShot(300, &window, [&] {
        if (!window.grab().save(out)) rc = 1;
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
    });
    QApplication::exec();
    return rc;
}
