/*
 * Turns what the link recorded about its last open or exchange, plus how the port was named, into
 * one-line reasons for a person. DescribeOpenFailure collects the link's open error, device and
 * system text, and reads the device's owner, group and mode through stat and the user and group
 * databases. OpenFailureText picks one sentence per OpenError and adds advice that depends on how
 * the port was named: a path given as it is, a COM number found in the port map, or one without an
 * entry, possibly outside the selector's range. NoAnswerText, LineLostText and ReaderSilenceText
 * read the link's last device and status directly. Device paths and settings pass through
 * ClipText, so values from outside stay short.
 */
#include "link/reasons.h"

#include "link/comname.h"
#include "link/seriallink.h"

#include <QFile>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace comms {

namespace {

// The serial devices belong to this group on Debian.
constexpr char kDeviceGroup[] = "dialout";

// A port number of 0 means the device path was given as it is, not resolved from a COM number;
// most reasons branch on this.
bool ByPath(const OpenFailure &f)
{
    return f.portNumber == 0;
}

// What the reason is about: "COM3", or the device given as it is.
QString Subject(int comNumber, const QString &device)
{
    // The path is clipped because it comes from outside; a COM number is shown by its name alone.
    return comNumber == 0 ? ClipText(device) : ComName(comNumber);
}

// The system's words run on in a sentence: "input/output error".
QString InSentence(QString text)
{
    // Only a capital followed by a lowercase letter is lowered, so "Input/output error" becomes
    // "input/output error" while a text opening with two capitals, such as an acronym, is left
    // alone; texts of one character are left alone too.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
    return text;
}

// Whether this process's user counts as a member of gid.
bool InGroup(gid_t gid)
{
    // The effective group is checked first, because getgroups need not list it.
    if (::getegid() == gid) return true;
    // The first call, with 0, only asks for the count; a failure or an empty list means not a
    // member.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // The second call may return fewer entries, or -1, if the groups changed between the calls;
    // only the first got entries are searched, and a negative result searches none.
    const int got = ::getgroups(n, groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
           groups.begin() + std::max(got, 0);
}

// The owner, group and mode of device, and whether this user is in its
// group.
void DescribeDevice(const QString &device, OpenFailure *f)
{
    struct stat st
    {
    };
    // When stat fails, group, owner and mode stay empty and inGroup stays false, which
    // OpenFailureText treats as unknown.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) return;
    const group *g = ::getgrgid(st.st_gid);
    // A group or user without a database entry is shown by its number.
    f->group = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    const passwd *u = ::getpwuid(st.st_uid);
    f->owner = u ? QString::fromLocal8Bit(u->pw_name) : QString::number(st.st_uid);
    // Keeps the permission bits, including setuid, setgid and sticky, as four octal digits: bits
    // 0660 give "mode 0660".
    f->mode = QStringLiteral("mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    f->inGroup = InGroup(st.st_gid);
}

} // namespace

// Must run before another OpenPort overwrites the link's record; the device's owner, group and
// mode are read now, not at the moment the open failed.
OpenFailure DescribeOpenFailure(const SerialLink &link, const PortNaming &naming)
{
    OpenFailure failure;
    failure.error = link.LastOpenError();
    failure.portNumber = naming.comNumber;
    failure.device = link.LastOpenDevice();
    failure.mapped = naming.mapped;
    failure.mapProblem = naming.mapProblem;
    DescribeDevice(failure.device, &failure);
    failure.system = link.LastOpenErrorText();
    return failure;
}

QString OpenFailureText(const OpenFailure &f)
{
    const QString com = ComName(f.portNumber);
    const QString device = ClipText(f.device);
    // A CommNo beyond the selector (typed into the store) can be neither
    // picked nor mapped: the advice is a number that can.
    const bool outside = !ByPath(f) && (f.portNumber < kFirstCom || f.portNumber > kLastCom);
    // Built for every case but used only when the number is outside the selector; with no mapped
    // device it names DEVICE for the user to fill in.
    const QString pickAndMap =
        QStringLiteral("%1 is outside the selector's COM%2 to COM%3, which alone can be mapped: "
                       "pick one of those in the selector and map it with orvel-card-write "
                       "--map-port COM%2=%4")
            .arg(com)
            .arg(kFirstCom)
            .arg(kLastCom)
            .arg(f.mapped ? device : QStringLiteral("DEVICE"));
    QString why;
    switch (f.error) {
    case OpenError::None:
        // No failure gives an empty text, returned before the subject prefix is added.
        return QString();
    case OpenError::NoDevice:
        why = QStringLiteral("no such serial device %1 ").arg(device);
        // The hint follows how the name arose, checked in this order: a path given, a map entry
        // found, a map that could not be read, no entry with a number outside the selector, no
        // entry with a number inside it.
        if (ByPath(f))
            why += QStringLiteral("(is the reader plugged in? find it with %1)")
                       .arg(QLatin1String(kFindReaderCommand));
        else if (f.mapped)
            why += QStringLiteral("(the port map gives %1 -> %2; is the reader plugged in? "
                                  "find it with %3)")
                       .arg(com, device, QLatin1String(kFindReaderCommand));
        else if (!f.mapProblem.isEmpty())
            why += QStringLiteral("(the port map was not read, so %1 is %2: %3)")
                       .arg(com, device, f.mapProblem);
        else if (outside)
            why += QStringLiteral("(%1 has no entry in the port map, so it is %2; %3; find the "
                                  "reader with %4)")
                       .arg(com, device, pickAndMap, QLatin1String(kFindReaderCommand));
        else
            why += QStringLiteral("(%1 has no entry in the port map, so it is %2; find the "
                                  "reader with %3, which prints its --map-port line)")
                       .arg(com, device, QLatin1String(kFindReaderCommand));
        // An outside number that was mapped took the mapped branch above, so the selector advice
        // is added here; the unmapped outside branch already holds it, and the line after the
        // switch skips NoDevice so it is never added twice.
        if (outside && f.mapped) why += QStringLiteral("; ") + pickAndMap;
        break;
    case OpenError::NotSerial:
        why =
            QStringLiteral("%1 is not a serial device (%2)")
                .arg(device, ByPath(f) ? QStringLiteral("give the reader's device; find it with %1")
                                             .arg(QLatin1String(kFindReaderCommand))
                                       : QStringLiteral("the port map gives %1 -> %2; find the "
                                                        "reader with %3")
                                             .arg(com, device, QLatin1String(kFindReaderCommand)));
        break;
    case OpenError::PermissionDenied: {
        // Taken only when the group is known and the user is in it; an unknown group falls through
        // to the advice to join one.
        if (f.inGroup && !f.group.isEmpty()) {
            // Joining the group again would not help.
            why = QStringLiteral("permission denied on %1 (owner %2, group %3, %4), though this "
                                 "user is in the group %3: the device's mode or an access rule "
                                 "keeps the group out")
                      .arg(device, f.owner, f.group, f.mode);
            break;
        }
        // A device owned by root's own group says nothing about who may use
        // it; the serial devices belong to dialout.
        const QString group = f.group.isEmpty() || f.group == QStringLiteral("root")
                                  ? QLatin1String(kDeviceGroup)
                                  : f.group;
        // If stat failed, the group is empty and the advice names the default serial group; a
        // device in group "uucp" would instead name "uucp".
        why = QStringLiteral("permission denied on %1: the user must be in the group that owns "
                             "it (%2); join it with 'sudo adduser $USER %2', then log in again")
                  .arg(device, group);
        break;
    }
    case OpenError::Busy:
        why = QStringLiteral("%1 is held by another process (close the other program, or the "
                             "other copy of this one, that has it open)")
                  .arg(device);
        break;
    case OpenError::Other:
        // An empty system text leaves nothing to quote, so the advice points to the trace instead.
        why = f.system.isEmpty()
                  ? QStringLiteral("%1 could not be opened as a serial line (run with --trace to "
                                   "see the system's reason)")
                        .arg(device)
                  : QStringLiteral("%1 could not be opened as a serial line: %2")
                        .arg(device, InSentence(f.system));
        break;
    }
    // A number outside the selector gets the selector advice after every other failure.
    if (outside && f.error != OpenError::NoDevice) why += QStringLiteral("; ") + pickAndMap;
    // For example, a Busy failure on COM5 reads "COM5 did not open: /dev/ttyS4 is held by another
    // process (...)".
    return QStringLiteral("%1 did not open: ").arg(Subject(f.portNumber, f.device)) + why;
}

QString OpenFailureText(const SerialLink &link, const PortNaming &naming)
{
    return OpenFailureText(DescribeOpenFailure(link, naming));
}

QString NoAnswerText(const SerialLink &link, const PortNaming &naming)
{
    // The subject and device come from the link's last open, so this must follow the open of the
    // port being reported.
    const QString subject = Subject(naming.comNumber, link.LastOpenDevice());
    const QString settings = ClipText(naming.lineSettings);
    // A path given as it is is shown once; a COM number is shown with the device it resolved to.
    const QString where = naming.comNumber == 0
                              ? QStringLiteral("%1 (line settings %2)").arg(subject, settings)
                              : QStringLiteral("%1 (%2, line settings %3)")
                                    .arg(subject, ClipText(link.LastOpenDevice()), settings);
    const QString settingsHint =
        QStringLiteral("that the reader uses these line settings (%1)").arg(naming.settingsSource);
    const QString portHint = QStringLiteral("that %1 is the reader's port (find it with %2)")
                                 .arg(subject, QLatin1String(kFindReaderCommand));
    // Nothing at all within the timeout points first to power, cable and port; bytes without a
    // valid frame point first to the line settings, so the two hints come in opposite orders.
    if (link.LastStatus() == ExchangeStatus::Timeout && link.ResponseLength() == 0)
        return QStringLiteral("no reader answered on %1: check that the reader is switched on "
                              "and its cable is in this port, %2, and %3")
            .arg(where, portHint, settingsHint);
    // Bytes came, but no identification: most often other line settings.
    const QString what = link.LastStatus() == ExchangeStatus::Ok
                             ? QStringLiteral("an answer of %1 bytes").arg(link.ResponseLength())
                         : link.LastStatus() == ExchangeStatus::BadChecksum
                             ? QStringLiteral("an answer with a wrong checksum")
                             : QStringLiteral("bytes that formed no answer");
    return QStringLiteral("no valid answer on %1, only %2: check %3, and %4")
        .arg(where, what, settingsHint, portHint);
}

QString LineLostText(const SerialLink &link, const PortNaming &naming, const QString &reason)
{
    // An empty reason falls back to a plain phrase rather than leaving the sentence open.
    const QString why =
        reason.isEmpty() ? QStringLiteral("the line went away") : InSentence(reason);
    const QString device = ClipText(link.LastOpenDevice());
    // Follows the same naming as NoAnswerText: a path once, a COM number with its device.
    if (naming.comNumber == 0) return QStringLiteral("reader lost on %1: %2").arg(device, why);
    return QStringLiteral("reader lost on %1 (%2): %3").arg(ComName(naming.comNumber), device, why);
}

QString ReaderSilenceText(const SerialLink &link, const PortNaming &naming, bool silent)
{
    const QString what = silent ? QStringLiteral("reader not answering on ")
                                : QStringLiteral("reader answering again on ");
    const QString device = ClipText(link.LastOpenDevice());
    if (naming.comNumber == 0) return what + device;
    return what + QStringLiteral("%1 (%2)").arg(ComName(naming.comNumber), device);
}

QString LedgerUnusableText(const QString &reason)
{
    return QStringLiteral("ledger unusable, every write is refused: ") + reason;
}

} // namespace comms
