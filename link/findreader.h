#pragma once
// Which port is the reader: the window's --find-reader and the station's
// --port auto ask the mapped COM ports and the USB serial adapters present
// the serial-number request that a connect sends first, and the version
// request only where that was answered. Nothing else goes out, and a
// device some other program holds is left alone: not even opened when the
// other program is seen to have it open, closed again at once when the
// open meets a lock (the window's flock, the lock file QSerialPort keeps,
// an exclusive terminal).

#include <QList>
#include <QString>

#include <utility>

namespace comms {

struct ReaderCandidate
{
    QString device;
    int comNumber = 0; // the COM port the store's map sends to device; 0 none
};

struct ReaderProbe
{
    enum class Result {
        Reader,    // answered the serial-number request
        Silent,    // opened, but no answer (or no valid one) came
        Held,      // another program has it; nothing was sent
        NotOpened, // it could not be opened: missing, no serial line, denied
    };
    ReaderCandidate candidate;
    Result result = Result::Silent;
    QString serial;  // Reader
    QString version; // Reader: empty when the version request got no answer
    QString note;    // Held: by whom; NotOpened: why; Silent: what came
};

// The devices tried: first the port map's entries (COM order), then the
// adapters present (/dev/ttyUSB*, /dev/ttyACM*, and with all also
// /dev/ttyS*), each device once however many names lead to it.
// portMap: (COM number, device) pairs as the store holds them.
QList<ReaderCandidate> ReaderCandidates(const QList<std::pair<int, QString>> &portMap, bool all);

// The folder whose tty* entries are the adapters: /dev, or, as a test seam,
// the folder that ORVEL_CARD_WRITE_TEST_DEVICE_DIR names (links there to
// pseudo-terminals stand for adapters).
QString AdapterFolder();

// Another process that has device open ("cat (pid 4242)"), seen through
// /proc as far as this user may look; empty when none is seen. The process
// on the far end of a pseudo-terminal (holding its master) does not count:
// it plays the reader's part.
QString HolderOf(const QString &device);

// Opens the candidate at lineSettings, sends the serial-number request once
// (the link's short answer budget) and, when a reader answered, the version
// request; closes again.
ReaderProbe ProbeReader(const ReaderCandidate &candidate, const QString &lineSettings);

// One line for one probe: "COM2 (/dev/ttyUSB0): reader, serial number
// 00001234, version 01.02-03", "/dev/ttyACM0: held by cat (pid 4242), not
// tried".
QString ProbeText(const ReaderProbe &probe);
// The device as a person names it: "COM2 (/dev/ttyUSB0)" or the path.
QString CandidateText(const ReaderCandidate &candidate);

// The adapters' names, for a line that says nothing was there to try.
QString AdapterPatternsText(bool all);

} // namespace comms
