#pragma once
// The per-machine settings store: one text file of keys and typed values,
// laid out like a registry export so that an integer stays an integer and a
// text stays a text:
//
//   ; comment lines start with ';'
//   [HKEY_LOCAL_MACHINE\Software\ORVEL\ORCardWrite]
//   "CommNo"=dword:00000003
//   "BaudRate"="19200,e,8,1"
//
//   [HKEY_LOCAL_MACHINE\Software\ORVEL\ORCardWrite\Ports]
//   "COM3"="/dev/ttyUSB0"
//
// dword: is a 32-bit pattern of 1 to 8 hex digits (written as 8, two's
// complement for negatives); "..." is a text in which \" and \\ are the only
// escapes. Blank lines, comments, key headers and those two value forms are
// all a file may hold: anything else makes the whole store malformed.
// Key paths and value names compare without regard to case. A key exists
// when it or any key below it has a header.
//
// The file is outside input, kept in a folder that operators may write: it
// is a regular file of at most kMaxStoreBytes or nothing. A symbolic link,
// a device, a FIFO or a folder at the path is refused and left as it is
// (app/regularfile.h). Saving replaces the file atomically (a new file
// renamed over it) and keeps every line it did not change byte for byte,
// whatever their encoding, a UTF-8 byte order mark included.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <variant>

namespace store {

using Value = std::variant<qint32, QString>;

enum class Error {
    None,
    NotFound,         // no such key or value
    WrongType,        // the value exists with the other type
    ReadOnly,         // full access asked for, but the file's mode has no write bit
    PermissionDenied, // this user may not read the file, or (full access) not write it
    NotRegular,       // a symbolic link, device, FIFO, folder ... stands at the path
    TooLarge,         // the file is longer than kMaxStoreBytes
    Unreadable,       // the file exists but cannot be read for another reason
    Malformed,        // a line of the file is none of the allowed forms
    WriteFailed,      // the new file could not be written or renamed into place,
                      // or the path no longer names what was read
};

const char *ErrorText(Error error);

template <typename T> struct Result
{
    std::optional<T> value;
    Error error = Error::None;
    explicit operator bool() const { return value.has_value(); }
};

// The root every key path below is relative to.
inline constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE";

// A store is a few hundred bytes; anything longer is refused unread.
inline constexpr std::size_t kMaxStoreBytes = std::size_t(1) << 20;

// Key of the two settings and of the COM port map (relative to the root).
inline constexpr char kSettingsKey[] = "\\Software\\ORVEL\\ORCardWrite";
inline constexpr char kPortsKey[] = "\\Software\\ORVEL\\ORCardWrite\\Ports";

// The store file: $ORVEL_CARD_WRITE_STORE when set and not empty, otherwise
// /var/lib/orvel-card-write/settings.reg.
QString DefaultStorePath();

// Gives a store folder made by root the package's owner, group and mode
// (root:dialout 2775, root's group where there is no dialout), so that the
// group's members can replace the store in it. SettingsStore::save() calls
// it on the store's own folder when, running as root, it had to make it.
void MakeStoreFolder(const QString &folder);

class SettingsStore final
{
  public:
    enum class Access { Read, Full };

    // Loads the file at path. A missing file is an empty store (no keys,
    // openError() None). With Access::Full a file that may only be read is
    // refused and the store stays empty: ReadOnly when its mode has no
    // write bit at all (which also holds for root), PermissionDenied when
    // this user may not write it. Anything at the path that is no regular
    // file, a file too large, unreadable or malformed also leaves the store
    // empty with that error; save() then refuses to touch it.
    static SettingsStore Open(const QString &path, Access access);

    Error openError() const { return m_openError; }
    // The last failure of Open or save() as one line that names the file and
    // what is wrong with it, for standard error and the command line:
    //   settings store /x/settings.reg is a FIFO, not a regular file
    //   settings store /x/settings.reg, line 4: expected '=' after the value name
    // Empty when nothing failed.
    const QString &problem() const { return m_problem; }
    bool fileExists() const { return m_fileExists; }
    const QString &path() const { return m_path; }

    // Key paths like kSettingsKey: backslash-separated, relative to the root
    // the store was opened with (a leading backslash is optional).
    bool hasKey(const QString &key) const;
    bool hasValue(const QString &key, const QString &name) const;
    std::optional<Value> value(const QString &key, const QString &name) const;
    Result<qint32> readInteger(const QString &key, const QString &name) const;
    Result<QString> readText(const QString &key, const QString &name) const;
    // The line of the file that holds the value (1 for the first line), for
    // messages; 0 when there is none.
    int lineOf(const QString &key, const QString &name) const;

    // Adds the key's header at the end of the file if it has none.
    void createKey(const QString &key);
    // Replace the value's line where it stands or add one at the end of its
    // key (creating the key). Refused (returns the error) when the store was
    // not opened with full access or failed to open.
    Error writeInteger(const QString &key, const QString &name, qint32 value);
    Error writeText(const QString &key, const QString &name, const QString &value);
    // Drops every line of the value (a name given twice has two), keeping
    // the key's header and all other lines. NotFound when it has none;
    // refused like the writes.
    Error removeValue(const QString &key, const QString &name);
    // The key's own value names (not those of keys below it), each once,
    // in the order they first appear.
    QStringList valueNames(const QString &key) const;

    // The file as it would be written.
    QByteArray serialize() const;
    // Writes the store back to its path atomically, creating the folder if
    // needed; as root a new folder and a new store get the package's owner,
    // group and mode (MakeStoreFolder, store root:dialout 0664). Only allowed after an Open with
    // full access that succeeded. Refused (WriteFailed) when the path no longer names the regular
    // file that was read, or something appeared where there was nothing.
    Error save();

    // Single line forms, exposed for tests and tools.
    static QString EscapeText(const QString &text);
    static std::optional<QString> UnescapeText(QStringView quoted);

  private:
    struct Line
    {
        enum class Kind { Blank, Comment, Header, Entry };
        QByteArray raw; // the bytes without '\n'; a '\r' of a CRLF file stays here
        Kind kind = Kind::Blank;
        QString key;  // full path of the header above (or of the header itself)
        QString name; // value name
        Value value;
    };

    SettingsStore() = default;
    // Empty when every line is one of the allowed forms; otherwise where
    // and what was expected ("line 4: ...").
    QString parse(const QByteArray &bytes);
    Error fail(Error error, const QString &what);
    QString fullKey(const QString &key) const;
    int findValueLine(const QString &fullPath, const QString &name) const;
    Error writeValue(const QString &key, const QString &name, const Value &value);
    QByteArray lineEnd() const;

    QString m_path;
    QString m_root = QString::fromLatin1(kMachineRoot);
    Access m_access = Access::Read;
    Error m_openError = Error::None;
    QString m_problem;
    bool m_fileExists = false;
    struct stat m_info
    {
    };                           // the file as read, when it exists: its mode and group carry over
    bool m_finalNewline = false; // the file ends with a line break
    bool m_crlf = false;         // its lines end with CR LF; new lines follow suit
    QList<Line> m_lines;
};

// The device of port "COM" + n: the text value "COM<n>" of kPortsKey in the
// store at storePath when there is one and it is not empty, otherwise
// "/dev/ttyS" + (n - 1). A store that is missing, unreadable or malformed
// just has no map. Read access only: resolving never writes.
QString ResolveComPort(const QString &storePath, int n);
// The same over DefaultStorePath().
QString ResolveComPort(int n);

} // namespace store
