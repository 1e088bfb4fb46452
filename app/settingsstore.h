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
// Saving rewrites the file atomically (temporary file, then rename) and
// keeps every line it did not change byte for byte.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace store {

using Value = std::variant<qint32, QString>;

enum class Error {
    None,
    NotFound,    // no such key or value
    WrongType,   // the value exists with the other type
    ReadOnly,    // full access asked for, but the file may only be read
    Unreadable,  // the file exists but cannot be read
    Malformed,   // a line of the file is none of the allowed forms
    WriteFailed, // the new file could not be written or renamed into place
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

// Key of the two settings and of the COM port map (relative to the root).
inline constexpr char kSettingsKey[] = "\\Software\\ORVEL\\ORCardWrite";
inline constexpr char kPortsKey[] = "\\Software\\ORVEL\\ORCardWrite\\Ports";

// The store file: $ORVEL_CARD_WRITE_STORE when set and not empty, otherwise
// /var/lib/orvel-card-write/settings.reg.
QString DefaultStorePath();

class SettingsStore final
{
  public:
    enum class Access { Read, Full };

    // Loads the file at path. A missing file is an empty store (no keys,
    // openError() None). With Access::Full a file that may only be read (no
    // write permission for this process, or no write bit in its mode at all,
    // which also holds for root) is refused with Error::ReadOnly and the store
    // stays empty. An unreadable or malformed file leaves the store empty
    // with that error; save() then refuses to overwrite it.
    static SettingsStore Open(const QString &path, Access access);

    Error openError() const { return m_openError; }
    bool fileExists() const { return m_fileExists; }
    const QString &path() const { return m_path; }

    // Key paths like kSettingsKey: backslash-separated, relative to the root
    // the store was opened with (a leading backslash is optional).
    bool hasKey(const QString &key) const;
    bool hasValue(const QString &key, const QString &name) const;
    std::optional<Value> value(const QString &key, const QString &name) const;
    Result<qint32> readInteger(const QString &key, const QString &name) const;
    Result<QString> readText(const QString &key, const QString &name) const;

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
    // needed. Only allowed after an Open with full access that succeeded.
    Error save();

    // Single line forms, exposed for tests and tools.
    static QString EscapeText(const QString &text);
    static std::optional<QString> UnescapeText(QStringView quoted);

  private:
    struct Line
    {
        enum class Kind { Blank, Comment, Header, Entry };
        QString raw; // without '\n'; a '\r' of a CRLF file stays here
        Kind kind = Kind::Blank;
        QString key;  // full path of the header above (or of the header itself)
        QString name; // value name
        Value value;
    };

    SettingsStore() = default;
    bool parse(const QByteArray &bytes);
    QString fullKey(const QString &key) const;
    int findValueLine(const QString &fullPath, const QString &name) const;
    Error writeValue(const QString &key, const QString &name, const Value &value);
    QString lineEnd() const;

    QString m_path;
    QString m_root = QString::fromLatin1(kMachineRoot);
    Access m_access = Access::Read;
    Error m_openError = Error::None;
    bool m_fileExists = false;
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
