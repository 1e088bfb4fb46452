/*
 * Builds the main window over an in-memory keeper, a recording beeper and a serial link whose
 * every port resolves to a path that does not exist.
 */
#include "tests/offlinewindow.h"

#include <QTest>

OfflineWindow::OfflineWindow(const cards::SettingsKeeper::Loaded &settings)
{
    // Set before the window is made, so FormCreate reads these settings.
    keeper.loaded = settings;
    link.SetPortResolver([](int) { return QStringLiteral("/nonexistent/orvel-test-port"); });
    window = std::make_unique<TfrmMain>(beeper, keeper, line);
}

OfflineWindow::~OfflineWindow()
{
    window.reset();
}

bool OfflineWindow::ShowActive()
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
}
