/*
 * Builds a GUI test rig: a temporary folder holding the simulated reader's terminal link and a
 * store file that maps COM numbers to devices, then the real main window over a serial link that
 * resolves ports through that same file. Tests drive the window by control name, read the reader's
 * request log to see what reached it, and use a repeating 1 ms timer to act in the middle of an
 * exchange. The store file, its environment variable and the link's resolver are all set up before
 * the window is made.
 */
#include "guirig.h"

#include "app/settingsstore.h"
#include "cards/commandset.h"
#include "sim/protocol.h"
#include "sim/simcard.h"
#include "ui/shape.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Speed, parity, data bits and stop bits for PortFree's trial open of the window's port.
const QString kLineSettings = QStringLiteral("19200,e,8,1");

} // namespace

GuiRig::GuiRig(int readerMode, std::optional<sim::Blocks> card, const QByteArray &settings)
{
    // Every path the rig uses lives under this folder, so nothing can go on without it.
    if (!dir.isValid()) qFatal("no temporary folder");
    if (!reader.LinkAt(readerLink().toStdString())) qFatal("cannot link the reader's terminal");
    reader.SetMode(readerMode);
    if (card)
        reader.SetCard(*card);
    else
        reader.RemoveCard();

    // Makes one store value line; for instance entry(1, path) gives "COM1"= followed by the path
    // as EscapeText escapes it.
    const auto entry = [](int n, const QString &device) {
        return QStringLiteral("\"COM%1\"=%2\n")
            .arg(n)
            .arg(store::SettingsStore::EscapeText(device))
            .toUtf8();
    };
    QFile f(storePath());
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the store %s", qPrintable(storePath()));
    f.write("; the test's reader map\n"
            "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n");
    f.write(entry(1, readerLink()));
    // Nothing is ever created at this path, so a port resolved through COM2 has no device behind
    // it.
    f.write(entry(2, dir.filePath(QStringLiteral("absent"))));
    f.write(entry(3, readerLink()));
    // A second key is written only when settings are given; otherwise the store holds just the
    // port map.
    if (!settings.isEmpty())
        f.write("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n" + settings);
    f.close();
    qputenv("ORVEL_CARD_WRITE_STORE", QFile::encodeName(storePath()));

    // As the program resolves its COM numbers, over this store file.
    const QString path = storePath();
    link.SetPortResolver([path](int n) { return store::ResolveComPort(path, n); });

    // The window keeps references to beeper, keeper and line, members declared before it, so they
    // outlive it.
    window = std::make_unique<TfrmMain>(beeper, keeper, line);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) qWarning("the window did not become active");

    // With a 1 ms precise interval, Once re-checks its condition about every millisecond while the
    // event loop runs.
    m_once.setInterval(1);
    m_once.setTimerType(Qt::PreciseTimer);
}

GuiRig::~GuiRig()
{
    // The window goes first, before the link, line and keeper it was given are destroyed.
    m_once.stop();
    window.reset();
}

sim::Blocks GuiRig::DefaultCard()
{
    return sim::MakeMode0Card(0x01, 0x00000001);
}

QString GuiRig::storePath() const
{
    return dir.filePath(QStringLiteral("settings.reg"));
}

QByteArray GuiRig::storeBytes() const
{
    QFile f(storePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString GuiRig::readerLink() const
{
    return dir.filePath(QStringLiteral("reader"));
}

bool GuiRig::Connect()
{
    Click("btnConnect");
    // The whole connect runs inside the click, so the state is final when it returns.
    return window->connected();
}

void GuiRig::Click(const QString &name)
{
    QTest::mouseClick(Get<QAbstractButton>(name), Qt::LeftButton);
}

QString GuiRig::Text(const QString &name) const
{
    QWidget *w = Get(name);
    if (auto *label = qobject_cast<QLabel *>(w)) return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w)) return edit->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w)) return button->text();
    // qFatal aborts; the return only satisfies the signature.
    qFatal("%s has no text", qPrintable(name));
    return {};
}

void GuiRig::SetText(const QString &name, const QString &text)
{
    QWidget *w = Get(name);
    if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(text);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(text);
    else
        qFatal("%s takes no text", qPrintable(name));
}

QColor GuiRig::Fill(const QString &name) const
{
    return Get<Shape>(name)->fillColor();
}

QTimer *GuiRig::Timer(const QString &name) const
{
    auto *t = window->findChild<QTimer *>(name);
    if (!t) qFatal("no timer %s", qPrintable(name));
    return t;
}

QStringList GuiRig::Commands() const
{
    QStringList out;
    for (const sim::Request &r : reader.Requests())
        out << QString::fromStdString(r.command);
    return out;
}

int GuiRig::CountOf(const QString &command) const
{
    return static_cast<int>(Commands().count(command));
}

bool GuiRig::WaitForCommand(const QString &command, int timeoutMs)
{
    return QTest::qWaitFor([&] { return Commands().contains(command); }, timeoutMs);
}

QStringList GuiRig::CommandsDuring(int ms)
{
    // Only the log's growth is returned: entries past the size seen before the wait.
    const qsizetype before = Commands().size();
    QTest::qWait(ms);
    return Commands().mid(before);
}

void GuiRig::Once(std::function<bool()> when, std::function<void()> action)
{
    m_once.stop();
    // Drops any earlier Once handler, so only the latest condition and action are armed.
    QObject::disconnect(&m_once, nullptr, nullptr, nullptr);
    m_onceFired = false;
    QObject::connect(&m_once, &QTimer::timeout, &m_once,
                     [this, when = std::move(when), action = std::move(action)] {
                         // The timer keeps repeating until the condition holds; after that the
                         // action runs exactly once.
                         if (!when()) return;
                         m_once.stop();
                         m_onceFired = true;
                         action();
                     });
    m_once.start();
}

bool GuiRig::InPollExchange() const
{
    if (window->lineOwner() != TfrmMain::LineOwner::Poll || !link.InExchange()) return false;
    const std::vector<sim::Request> log = reader.Requests();
    // The newest request must be a card read the reader has not yet answered.
    return !log.empty() && log.back().command == cards::kReadCard && !log.back().answered;
}

bool GuiRig::PortFree()
{
    comms::SerialLink other;
    const QString path = storePath();
    other.SetPortResolver([path](int n) { return store::ResolveComPort(path, n); });
    // Opens the window's current port number through the same store; this succeeds only when
    // nothing holds it, and the port is closed again at once.
    const bool opened = other.OpenPort(window->portNumber(), kLineSettings);
    other.ClosePort();
    return opened;
}

sim::Fault GuiRig::FaultFor(cases::Refusal refusal)
{
    switch (refusal) {
    case cases::Refusal::Silent:
        return sim::Fault::Silent;
    case cases::Refusal::BadChecksum:
        return sim::Fault::BadChecksum;
    case cases::Refusal::WrongLength:
        return sim::Fault::WrongLength;
    case cases::Refusal::Refused:
        // Refused leaves the switch and maps to RejectWrite.
        break;
    }
    return sim::Fault::RejectWrite;
}

std::string GuiRig::Answer(const std::string &content)
{
    return sim::AnswerFrame(content);
}

std::string GuiRig::CardAnswer(int mode, const std::string &site, const std::string &data)
{
    // For example, mode 0, site "01" and data "00000001" frame kReadCard followed by "0", "01" and
    // "00000001".
    return Answer(std::string(cards::kReadCard) + std::to_string(mode) + site + data);
}

// Returns a qstrdup copy the caller must free; an empty list gives "{ }".
char *toString(const std::vector<RecordingBeeper::Tone> &tones)
{
    QByteArray text = "{";
    for (const auto &t : tones)
        text += " " + QByteArray::number(t.hz) + "/" + QByteArray::number(t.ms);
    return qstrdup(text + " }");
}
