#pragma once
// The real window on the real link, talking to the simulated reader over a
// pseudo-terminal: what the operator runs, with a settings store of its own
// and a beeper that only records.
//
// The store maps COM1 and COM3 to a symlink to the reader's terminal (the
// way a port map names a device) and COM2 to a path where nothing is. It
// holds no settings at first unless a test gives some, so the window starts
// on COM1 with the default line settings, and whatever a connect stores is
// plain to see.

#include "app/settingskeeper.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "tests/cardcases.h"
#include "tests/recordingbeeper.h"
#include "ui/mainwindow.h"

#include <QColor>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Tones = std::vector<RecordingBeeper::Tone>;
inline const RecordingBeeper::Tone kHighBeep{1000, 300};
inline const RecordingBeeper::Tone kLowBeep{300, 300};
inline const QColor kYellowFill(255, 255, 0);
inline const QColor kRedFill(255, 0, 0);
inline const QColor kWhiteFill(255, 255, 255);

class GuiRig
{
  public:
    // The reader starts in readerMode with card in its field (none: an
    // empty field); the window is shown, not yet connected. settings: value
    // lines the store holds under the settings key when the window starts.
    explicit GuiRig(int readerMode = 0, std::optional<sim::Blocks> card = DefaultCard(),
                    const QByteArray &settings = {});
    ~GuiRig();
    GuiRig(const GuiRig &) = delete;
    GuiRig &operator=(const GuiRig &) = delete;

    // Site 01, data 00000001.
    static sim::Blocks DefaultCard();

    QString storePath() const;
    QByteArray storeBytes() const;
    // The symlink the store names for COM1 and COM3.
    QString readerLink() const;

    // Clicks btnConnect (the whole connect runs inside the click); true when
    // the window ends up connected.
    bool Connect();
    // Clicks a button by its control name, as the mouse would.
    void Click(const QString &name);

    template <typename T = QWidget> T *Get(const QString &name) const
    {
        T *w = window->control<T>(name);
        if (!w) qFatal("no control %s of that type", qPrintable(name));
        return w;
    }
    // Text of a label, an edit or a button.
    QString Text(const QString &name) const;
    // Of a label or an edit.
    void SetText(const QString &name, const QString &text);
    QColor Fill(const QString &name) const; // a Shape's colour
    QTimer *Timer(const QString &name) const;

    // The reader's request log as command texts, oldest first.
    QStringList Commands() const;
    int CountOf(const QString &command) const;
    // Waits with the event loop running until the log holds command.
    bool WaitForCommand(const QString &command, int timeoutMs = 2000);
    // Runs the event loop for ms and returns the commands sent meanwhile.
    QStringList CommandsDuring(int ms);

    // From inside the event loop, as soon as when() holds (checked every
    // millisecond, also in the middle of an exchange), runs action once.
    // That is how a click lands in the middle of a routine.
    void Once(std::function<bool()> when, std::function<void()> action);
    // A poll holds the line and waits inside its exchange, its request with
    // the reader and not answered yet: the moment a click or a disconnect
    // must land to test what happens mid-poll. (The link waits from the
    // request's last byte on; the reader may take a moment to see it.)
    bool InPollExchange() const;
    bool OnceFired() const { return m_onceFired; }

    // True when another link can open the reader's port: the window holds
    // it no longer.
    bool PortFree();

    // The simulated reader's fault that makes this refusal.
    static sim::Fault FaultFor(cases::Refusal refusal);

    // A reader answer frame with this content and a good checksum.
    static std::string Answer(const std::string &content);
    // A "K01F" answer of the given mode's layout carrying site and data.
    static std::string CardAnswer(int mode, const std::string &site, const std::string &data);

    QTemporaryDir dir;
    sim::ReaderSim reader;
    RecordingBeeper beeper;
    StoreSettingsKeeper keeper; // over the store file above
    comms::SerialLink link;
    comms::ReaderLine line{link};
    std::unique_ptr<TfrmMain> window;

  private:
    QTimer m_once;
    bool m_onceFired = false;
};

// Tones as QCOMPARE shows them: "{ 1000/300 300/300 }".
char *toString(const std::vector<RecordingBeeper::Tone> &tones);
