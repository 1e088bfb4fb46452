#pragma once
// The window with no reader behind it, for the tests of the window itself:
// its settings come from a keeper in memory, every COM number leads to a
// path where nothing is (a connect fails at once, without an exchange), and
// the beeper only records.

#include "cards/settings.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "tests/recordingbeeper.h"
#include "ui/mainwindow.h"

#include <memory>
#include <string>
#include <vector>

// Settings kept in memory: Load gives `loaded`, Save answers `saveProblem`
// and remembers what it was given.
class MemoryKeeper final : public cards::SettingsKeeper
{
  public:
    Loaded Load() override
    {
        ++loads;
        return loaded;
    }
    std::string Save(const cards::Settings &settings) override
    {
        saved.push_back(settings);
        return saveProblem;
    }

    Loaded loaded;
    std::string saveProblem;
    int loads = 0;
    std::vector<cards::Settings> saved;
};

class OfflineWindow
{
  public:
    // The window is made (FormCreate runs) with these settings.
    explicit OfflineWindow(const cards::SettingsKeeper::Loaded &settings = {});
    ~OfflineWindow();
    OfflineWindow(const OfflineWindow &) = delete;
    OfflineWindow &operator=(const OfflineWindow &) = delete;

    // Shows the window and waits until it is active; false when it did not
    // become active.
    bool ShowActive();
    // A control of the form by its object name; a missing one ends the test
    // run, so a renamed control cannot pass unseen.
    template <typename T = QWidget> T *Get(const QString &name) const
    {
        T *w = window->findChild<T *>(name);
        if (!w) qFatal("no control %s of that type", qPrintable(name));
        return w;
    }

    RecordingBeeper beeper;
    MemoryKeeper keeper;
    comms::SerialLink link;
    comms::ReaderLine line{link};
    std::unique_ptr<TfrmMain> window;
};
