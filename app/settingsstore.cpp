/*
 * Reads the settings store file into a list of lines and writes it back from those lines. Each
 * line keeps its raw bytes; headers and values also keep their key path, name and typed value.
 * Open reads the file through regularfile, checks write access when full access is asked for, then
 * parses. Any failure records the first error in m_openError and a one-line problem, and leaves no
 * lines. Lookups go through fullKey and findValueLine and take the last matching entry. writeValue
 * either rewrites that entry's raw bytes or inserts a line behind its key's last value. save,
 * refused after any open failure or read access, makes the folder and replaces the file with
 * serialize's bytes.
 */
#include "app/settingsstore.h"

#include "app/regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace store {

namespace {

// Used by DefaultStorePath when the environment variable is unset or empty, and compared by
// OwnStoreHint to decide whether its advice applies.
constexpr char kDefaultPath[] = "/var/lib/orvel-card-write/settings.reg";
// The integer form's prefix; parse skips sizeof minus one characters (the prefix without its
// terminating NUL) before handing the rest to ParseDword.
constexpr char kDwordPrefix[] = "dword:";

bool SameName(const QString &a, const QString &b)
{
    // Every lookup, write and removal compares key paths and names through this, so "commno" finds
    // "CommNo".
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends behind the
// closing quote.
std::optional<QString> TakeQuoted(QStringView s, qsizetype &pos)
{
    // Only a quote may open a text; pos moves only on success, so a failed read leaves the
    // caller's position as it was.
    if (pos >= s.size() || s[pos] != u'"') return std::nullopt;
    QString out;
    for (qsizetype i = pos + 1; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            pos = i + 1;
            return out;
        }
        if (c == u'\\') {
            // A backslash needs a following character, and only a quote or a backslash may follow:
            // a backslash before any other letter fails instead of being taken literally.
            if (i + 1 >= s.size()) return std::nullopt;
            const QChar next = s[i + 1];
            if (next != u'"' && next != u'\\') return std::nullopt;
            out.append(next);
            ++i;
            continue;
        }
        out.append(c);
    }
    // The input ended without a closing quote.
    return std::nullopt;
}

void SkipBlanks(QStringView s, qsizetype &pos)
{
    while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t'))
        ++pos;
}

std::optional<qint32> ParseDword(QStringView digits)
{
    // At most 8 digits fit 32 bits, so v cannot overflow; an empty or longer run of digits fails.
    if (digits.isEmpty() || digits.size() > 8) return std::nullopt;
    quint32 v = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        const int d = (u >= u'0' && u <= u'9')   ? u - u'0'
                      : (u >= u'a' && u <= u'f') ? u - u'a' + 10
                      : (u >= u'A' && u <= u'F') ? u - u'A' + 10
                                                 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + quint32(d);
    }
    // The bit pattern is taken as signed: ffffffff gives -1, 80000000 gives the lowest qint32.
    return qint32(v);
}

QString FormatValueLine(const QString &name, const Value &value)
{
    QString line = SettingsStore::EscapeText(name) + u'=';
    // An integer is printed as its unsigned pattern padded to 8 digits, so -1 becomes
    // dword:ffffffff and 3 becomes dword:00000003, which ParseDword reads back unchanged.
    if (const qint32 *i = std::get_if<qint32>(&value))
        line += QLatin1String(kDwordPrefix) +
                QStringLiteral("%1").arg(quint32(*i), 8, 16, QLatin1Char('0'));
    else
        line += SettingsStore::EscapeText(std::get<QString>(value));
    return line;
}

constexpr char kBom[] = "\xEF\xBB\xBF"; // UTF-8 byte order mark

QString Native(const std::string &text)
{
    // System text (error reasons, user and group names) arrives in the local encoding.
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

// Makes folder and the folders above it that are missing. Empty when it
// stands; otherwise what the system said of the part that could not be
// made ("not a directory", with that part's path when it is not folder).
// *made: folder itself was made now.
QString MakeFolder(const QString &folder, bool *made)
{
    *made = false;
    const QByteArray native = QFile::encodeName(folder);
    // Tries every prefix that ends before a '/', and then the whole path, each in turn: for /a/b
    // that is /a, then /a/b. end starts at 1, so the empty prefix before the leading '/' is never
    // tried; the umask trims the 0777.
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/') continue;
        const QByteArray part = native.left(end);
        if (::mkdir(part.constData(), 0777) == 0) {
            *made = end == native.size();
            continue;
        }
        int error = errno;
        if (error == EEXIST) {
            struct stat st
            {
            };
            // stat follows links, so a link to a folder counts as a folder; anything else at that
            // prefix is reported as not a directory.
            if (::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            error = ENOTDIR;
        }
        QString text = QString::fromLocal8Bit(std::strerror(error));
        // Lowers a sentence-case start such as "Permission denied" so it reads inside a sentence,
        // while an all-capital start stays as it is.
        if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
        // The folder's own path is already in the caller's message, so only a failing prefix above
        // it is named.
        if (part != native) text = QFile::decodeName(part) + QStringLiteral(": ") + text;
        return text;
    }
    return {};
}

// How a user outside the group that may use path (or its folder) gets in,
// as the end of a sentence; empty when the group's bits do not allow it or
// the group is root's own, whose members are no operators.
QString JoinAdvice(const QString &path, mode_t groupBit)
{
    struct stat st
    {
    };
    // The bit asked for is S_IRGRP for reading or S_IWGRP for writing; gid 0 gets no advice.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !(st.st_mode & groupBit) ||
        st.st_gid == 0)
        return {};
    const QString group = Native(regularfile::GroupName(st.st_gid));
    return QStringLiteral("; members of the group %1 may: join it with 'sudo adduser $USER %1', "
                          "then log in again")
        .arg(group);
}

// The group of the store the package makes: the operators', who also own
// the serial ports; root's own where there is none.
gid_t StoreGroup()
{
    const group *g = ::getgrnam("dialout");
    // Without a dialout group the store falls back to gid 0.
    return g ? g->gr_gid : 0;
}

// Where the default store cannot be made or written: how to use another,
// and what the package does instead. Empty for any other path.
QString OwnStoreHint(const QString &path)
{
    // A store chosen through the environment variable gets no hint.
    if (path != QLatin1String(kDefaultPath)) return {};
    return QStringLiteral("; to use a store of your own, set ORVEL_CARD_WRITE_STORE, for example "
                          "ORVEL_CARD_WRITE_STORE=$HOME/.config/orvel-card-write/settings.reg "
                          "(the package makes %1 root:dialout 2775 with the store 0664, which "
                          "members of the group dialout may write)")
        .arg(QFileInfo(path).absolutePath());
}

} // namespace

void MakeStoreFolder(const QString &folder)
{
    // As the package makes it, so that the operators it serves can write
    // the store whoever made it first.
    const QByteArray native = QFile::encodeName(folder);
    // The || skips chmod when chown fails; 02775 carries the set-group-ID bit, so files made in
    // the folder take its group.
    if (::chown(native.constData(), 0, StoreGroup()) != 0 ||
        ::chmod(native.constData(), 02775) != 0) {
        // The folder stands and the store can be saved; only the group's
        // access is left as the umask gave it.
    }
}

const char *ErrorText(Error error)
{
    switch (error) {
    case Error::None:
        return "no error";
    case Error::NotFound:
        return "no such key or value";
    case Error::WrongType:
        return "value of the wrong type";
    case Error::ReadOnly:
        return "store is read-only";
    case Error::PermissionDenied:
        return "permission denied";
    case Error::NotRegular:
        return "store is not a regular file";
    case Error::TooLarge:
        return "store is too large";
    case Error::Unreadable:
        return "store cannot be read";
    case Error::Malformed:
        return "store is malformed";
    case Error::WriteFailed:
        return "store cannot be written";
    }
    // Reached only by a value outside the enumerators.
    return "unknown error";
}

QString DefaultStorePath()
{
    // Read at every call, so a change to the environment is seen by the next Load or Save.
    const QString env = qEnvironmentVariable("ORVEL_CARD_WRITE_STORE");
    return env.isEmpty() ? QString::fromLatin1(kDefaultPath) : env;
}

SettingsStore SettingsStore::Open(const QString &path, Access access)
{
    SettingsStore s;
    s.m_path = path;
    s.m_access = access;
    const QByteArray native = QFile::encodeName(path);
    // regularfile decides missing, not regular, too large, denied or unreadable, and reads at most
    // kMaxStoreBytes.
    const regularfile::ReadResult read = regularfile::Read(native.toStdString(), kMaxStoreBytes);
    const QString reason = Native(read.reason);
    switch (read.status) {
    case regularfile::Status::Missing:
        // No error and m_fileExists false, so a later save creates the file rather than replacing
        // one.
        return s;
    case regularfile::Status::Ok:
        break;
    case regularfile::Status::NotRegular:
        s.fail(Error::NotRegular, reason + QStringLiteral(", not a regular file"));
        return s;
    case regularfile::Status::TooLarge:
        s.fail(Error::TooLarge, reason);
        return s;
    case regularfile::Status::PermissionDenied:
        // Reading was refused, so the advice checks the group's read bit.
        s.fail(Error::PermissionDenied, reason + JoinAdvice(path, S_IRGRP));
        return s;
    default:
        s.fail(Error::Unreadable, reason);
        return s;
    }
    s.m_fileExists = true;
    // m_info goes to regularfile::Replace at save time.
    s.m_info = read.info;

    if (access == Access::Full) {
        // Root may write any file; a mode without a single write bit still
        // marks a store its owner meant to be read only.
        if ((read.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            s.fail(Error::ReadOnly, QStringLiteral("is read-only (%1), so it is never written")
                                        .arg(Native(regularfile::ModeText(read.info.st_mode))));
            return s;
        }
        // EROFS is told apart so that a read-only mount reports ReadOnly; other refusals name
        // mode, owner and group, plus join advice when the group may write.
        if (::access(native.constData(), W_OK) != 0) {
            const int error = errno;
            if (error == EROFS)
                s.fail(Error::ReadOnly, QStringLiteral("is on a read-only file system"));
            else
                s.fail(Error::PermissionDenied,
                       QStringLiteral("may not be written by this user: permission denied (%1, "
                                      "owner %2, group %3)")
                               .arg(Native(regularfile::ModeText(read.info.st_mode)))
                               .arg(Native(regularfile::UserName(read.info.st_uid)))
                               .arg(Native(regularfile::GroupName(read.info.st_gid))) +
                           JoinAdvice(path, S_IWGRP));
            return s;
        }
    }
    // Parsing starts only after the access checks pass. Lines parsed before the bad one are
    // dropped so the store is empty, and "line N: ..." follows the path after ", ".
    if (const QString where = s.parse(QByteArray::fromStdString(read.bytes)); !where.isEmpty()) {
        s.m_lines.clear();
        s.fail(Error::Malformed, QStringLiteral(", ") + where);
    }
    return s;
}

Error SettingsStore::fail(Error error, const QString &what)
{
    // what goes straight after the path: "is a FIFO", ", line 4: ...".
    const QString sep =
        what.startsWith(u',') || what.startsWith(u':') ? QString() : QStringLiteral(" ");
    m_problem = QStringLiteral("settings store ") + m_path + sep + what;
    // m_problem always holds the latest failure, but m_openError keeps only the first and never
    // WriteFailed, so writes and save stay allowed after a failed save.
    if (m_openError == Error::None && error != Error::WriteFailed) m_openError = error;
    return error;
}

QString SettingsStore::parse(const QByteArray &bytes)
{
    // The final newline is noted and removed before splitting, so "a\nb\n" gives two lines and no
    // trailing empty one; serialize adds it back.
    m_finalNewline = bytes.endsWith('\n');
    if (bytes.isEmpty()) return {};
    QByteArray text = bytes;
    if (m_finalNewline) text.chop(1);

    QString currentKey;
    const QList<QByteArray> raws = text.split('\n');
    // The first line alone decides lineEnd for new lines, while each parsed line keeps its own
    // '\r' in raw.
    m_crlf = raws.first().endsWith('\r');
    for (qsizetype n = 0; n < raws.size(); ++n) {
        const QByteArray &raw = raws[n];
        const auto bad = [n](const QString &what) {
            return QStringLiteral("line %1: ").arg(n + 1) + what;
        };
        Line line;
        line.raw = raw;
        // Only the lines the program rewrites are decoded into new bytes; a
        // comment in another encoding is kept as it stands.
        const QByteArray content = n == 0 && raw.startsWith(kBom) ? raw.mid(3) : raw;
        // trimmed also drops the '\r' of a CRLF line and any surrounding blanks.
        const QString body = QString::fromUtf8(content).trimmed();
        if (body.isEmpty()) {
            line.kind = Line::Kind::Blank;
        } else if (body.startsWith(u';')) {
            line.kind = Line::Kind::Comment;
        } else if (body.startsWith(u'[')) {
            if (!body.endsWith(u']')) return bad(QStringLiteral("a key header must end with ']'"));
            // "[ A\B ]" gives key "A\B", stored as written; headers carry the root, as fullKey
            // builds paths.
            const QString key = body.mid(1, body.size() - 2).trimmed();
            if (key.isEmpty())
                return bad(QStringLiteral("a key header needs a key path between '[' and ']'"));
            line.kind = Line::Kind::Header;
            line.key = currentKey = key;
        } else if (body.startsWith(u'"')) {
            if (currentKey.isEmpty())
                return bad(QStringLiteral("a value before the first key header [...]"));
            qsizetype pos = 0;
            const auto name = TakeQuoted(body, pos);
            if (!name)
                return bad(QStringLiteral("expected the value's name as a quoted text, such as "
                                          "\"CommNo\" (\\\" and \\\\ are the only escapes)"));
            SkipBlanks(body, pos);
            if (pos >= body.size() || body[pos] != u'=')
                return bad(QStringLiteral("expected '=' after the value's name"));
            ++pos;
            SkipBlanks(body, pos);
            // After '=' the rest must be either dword: followed only by hex digits, as in dword:3
            // for 3, or one quoted text that ends the line.
            const QStringView rest = QStringView(body).mid(pos);
            if (rest.startsWith(QLatin1String(kDwordPrefix))) {
                const auto v = ParseDword(rest.mid(qsizetype(sizeof kDwordPrefix) - 1));
                if (!v)
                    return bad(QStringLiteral("expected 1 to 8 hexadecimal digits after dword:"));
                line.value = *v;
            } else if (rest.startsWith(u'"')) {
                qsizetype p = 0;
                const auto v = TakeQuoted(rest, p);
                if (!v || p != rest.size())
                    return bad(QStringLiteral("expected one quoted text after '=', ending the line "
                                              "(\\\" and \\\\ are the only escapes)"));
                line.value = *v;
            } else {
                return bad(QStringLiteral("expected dword:XXXXXXXX or a quoted text after '='"));
            }
            line.kind = Line::Kind::Entry;
            line.key = currentKey;
            line.name = *name;
        } else {
            return bad(QStringLiteral("expected a key header [...], a value \"name\"=dword:... or "
                                      "\"name\"=\"text\", a comment starting with ';', or a blank "
                                      "line"));
        }
        // Every line of the file is kept in order, so an index into m_lines is the file line minus
        // one.
        m_lines.append(line);
    }
    return {};
}

QString SettingsStore::fullKey(const QString &key) const
{
    QString k = key;
    while (k.startsWith(u'\\'))
        k.remove(0, 1);
    while (k.endsWith(u'\\'))
        k.chop(1);
    // "\Software\X\" becomes the root, a backslash and "Software\X"; an empty or all-backslash key
    // names the root itself.
    return k.isEmpty() ? m_root : m_root + u'\\' + k;
}

bool SettingsStore::hasKey(const QString &key) const
{
    const QString full = fullKey(key);
    // Ending in a backslash, this matches a header below the key but not a sibling whose name
    // merely starts with the same letters.
    const QString below = full + u'\\';
    for (const Line &l : m_lines) {
        if (l.kind != Line::Kind::Header) continue;
        if (SameName(l.key, full) || l.key.startsWith(below, Qt::CaseInsensitive)) return true;
    }
    return false;
}

int SettingsStore::findValueLine(const QString &fullPath, const QString &name) const
{
    // A name given twice: the later line wins, as an import would have it.
    for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Kind::Entry && SameName(l.key, fullPath) && SameName(l.name, name))
            return int(i);
    }
    return -1;
}

bool SettingsStore::hasValue(const QString &key, const QString &name) const
{
    return findValueLine(fullKey(key), name) >= 0;
}

std::optional<Value> SettingsStore::value(const QString &key, const QString &name) const
{
    const int i = findValueLine(fullKey(key), name);
    if (i < 0) return std::nullopt;
    return m_lines[i].value;
}

int SettingsStore::lineOf(const QString &key, const QString &name) const
{
    // A missing value's -1 becomes 0.
    return findValueLine(fullKey(key), name) + 1;
}

Result<qint32> SettingsStore::readInteger(const QString &key, const QString &name) const
{
    const auto v = value(key, name);
    if (!v) return {std::nullopt, Error::NotFound};
    // A value stored as text gives WrongType, not NotFound.
    if (const qint32 *i = std::get_if<qint32>(&*v)) return {*i, Error::None};
    return {std::nullopt, Error::WrongType};
}

Result<QString> SettingsStore::readText(const QString &key, const QString &name) const
{
    const auto v = value(key, name);
    if (!v) return {std::nullopt, Error::NotFound};
    if (const QString *s = std::get_if<QString>(&*v)) return {*s, Error::None};
    return {std::nullopt, Error::WrongType};
}

QByteArray SettingsStore::lineEnd() const
{
    // Only the '\r': serialize puts the '\n' between lines.
    return m_crlf ? QByteArray("\r") : QByteArray();
}

void SettingsStore::createKey(const QString &key)
{
    const QString full = fullKey(key);
    // A header with the same full path in any case means nothing is added.
    for (const Line &l : m_lines)
        if (l.kind == Line::Kind::Header && SameName(l.key, full)) return;

    // A store with no lines gets a leading comment; otherwise a blank line separates the new
    // header unless one already ends the file.
    if (m_lines.isEmpty()) {
        Line comment;
        comment.kind = Line::Kind::Comment;
        comment.raw = "; ORVEL Card Write settings" + lineEnd();
        m_lines.append(comment);
    } else if (m_lines.last().kind != Line::Kind::Blank) {
        Line blank;
        blank.raw = lineEnd();
        m_lines.append(blank);
    }
    Line header;
    header.kind = Line::Kind::Header;
    header.key = full;
    header.raw = (u'[' + full + u']').toUtf8() + lineEnd();
    m_lines.append(header);
    // Whatever the file ended with, it now ends with a newline.
    m_finalNewline = true;
}

Error SettingsStore::writeValue(const QString &key, const QString &name, const Value &value)
{
    if (m_openError != Error::None) return m_openError;
    if (m_access != Access::Full) return Error::ReadOnly;

    const QString full = fullKey(key);
    const int existing = findValueLine(full, name);
    if (existing >= 0) {
        Line &l = m_lines[existing];
        const bool cr = l.raw.endsWith('\r');
        l.value = value;
        // Keeps the name as spelled in the file and the line's own '\r'.
        l.raw = FormatValueLine(l.name, value).toUtf8() + (cr ? QByteArray("\r") : QByteArray());
        return Error::None;
    }

    createKey(key);
    qsizetype header = -1;
    // Searching backwards finds the key's last section when its header appears more than once.
    for (qsizetype i = m_lines.size() - 1; i >= 0 && header < 0; --i)
        if (m_lines[i].kind == Line::Kind::Header && SameName(m_lines[i].key, full)) header = i;
    // New values go behind the last value of the key's last section, so a
    // comment introducing the next section stays with that section.
    qsizetype at = header + 1;
    // With the header at index 3, values at 4 and 5, a blank at 6 and a comment at 7, at ends as
    // 6.
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Kind::Header) break;
        if (m_lines[i].kind == Line::Kind::Entry) at = i + 1;
    }
    Line line;
    line.kind = Line::Kind::Entry;
    line.key = m_lines[header].key;
    line.name = name;
    line.value = value;
    line.raw = FormatValueLine(name, value).toUtf8() + lineEnd();
    m_lines.insert(at, line);
    // A value appended as the very last line needs the newline that ends the file.
    if (at == m_lines.size() - 1) m_finalNewline = true;
    return Error::None;
}

Error SettingsStore::writeInteger(const QString &key, const QString &name, qint32 value)
{
    return writeValue(key, name, Value(value));
}

Error SettingsStore::writeText(const QString &key, const QString &name, const QString &value)
{
    return writeValue(key, name, Value(value));
}

Error SettingsStore::removeValue(const QString &key, const QString &name)
{
    if (m_openError != Error::None) return m_openError;
    if (m_access != Access::Full) return Error::ReadOnly;
    const QString full = fullKey(key);
    const qsizetype before = m_lines.size();
    m_lines.removeIf([&](const Line &l) {
        return l.kind == Line::Kind::Entry && SameName(l.key, full) && SameName(l.name, name);
    });
    // Every matching line is removed, so a name given twice loses both.
    return m_lines.size() == before ? Error::NotFound : Error::None;
}

QStringList SettingsStore::valueNames(const QString &key) const
{
    const QString full = fullKey(key);
    QStringList names;
    for (const Line &l : m_lines) {
        if (l.kind != Line::Kind::Entry || !SameName(l.key, full)) continue;
        // Names differing only in case are listed once, as first spelled.
        if (!names.contains(l.name, Qt::CaseInsensitive)) names.append(l.name);
    }
    return names;
}

QByteArray SettingsStore::serialize() const
{
    QByteArray bytes;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (i > 0) bytes += '\n';
        bytes += m_lines[i].raw;
    }
    // An empty store serializes to no bytes at all.
    if (m_finalNewline && !m_lines.isEmpty()) bytes += '\n';
    return bytes;
}

Error SettingsStore::save()
{
    if (m_openError != Error::None) return m_openError;
    if (m_access != Access::Full) return Error::ReadOnly;
    const QString folder = QFileInfo(m_path).absolutePath();
    bool madeFolder = false;
    // Only the missing levels are made; the hint is added only for the built-in path.
    if (const QString why = MakeFolder(folder, &madeFolder); !why.isEmpty())
        return fail(
            Error::WriteFailed,
            QStringLiteral("cannot be written: its folder %1 cannot be made: %2").arg(folder, why) +
                OwnStoreHint(m_path));
    const bool root = ::geteuid() == 0;
    // Only a folder root made just now gets the package's owner and mode; an existing folder is
    // not changed.
    if (madeFolder && root) MakeStoreFolder(folder);
    // Root makes a new store as the package does; anyone else under the
    // umask, in a folder of their own.
    struct stat fresh
    {
    };
    fresh.st_mode = S_IFREG | 0664;
    fresh.st_uid = 0;
    fresh.st_gid = StoreGroup();
    const std::string native = QFile::encodeName(m_path).toStdString();
    const regularfile::WriteResult written =
        regularfile::Replace(native, serialize().toStdString(), m_fileExists ? &m_info : nullptr,
                             root ? &fresh : nullptr);
    if (written.status != regularfile::Status::Ok) {
        QString what = Native(written.reason);
        if (written.status == regularfile::Status::PermissionDenied)
            what += JoinAdvice(folder, S_IWGRP) + OwnStoreHint(m_path);
        return fail(Error::WriteFailed, what);
    }
    // The file now on disk becomes what a later save checks; m_fileExists turns false if lstat
    // fails.
    m_fileExists = ::lstat(native.c_str(), &m_info) == 0;
    m_problem.clear();
    return Error::None;
}

QString SettingsStore::EscapeText(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        // Escapes exactly the two characters TakeQuoted accepts after a backslash, so each result
        // round-trips through UnescapeText.
        if (c == u'"' || c == u'\\') out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

std::optional<QString> SettingsStore::UnescapeText(QStringView quoted)
{
    qsizetype pos = 0;
    auto v = TakeQuoted(quoted, pos);
    // Any text after the closing quote fails.
    if (!v || pos != quoted.size()) return std::nullopt;
    return v;
}

QString ResolveComPort(const QString &storePath, int n)
{
    const SettingsStore s = SettingsStore::Open(storePath, SettingsStore::Access::Read);
    const auto mapped = s.readText(QString::fromLatin1(kPortsKey), QStringLiteral("COM%1").arg(n));
    if (mapped && !mapped.value->isEmpty()) return *mapped.value;
    // Without a non-empty entry, port 3 maps to /dev/ttyS2; the qint64 keeps n - 1 from
    // overflowing for the lowest int.
    return QStringLiteral("/dev/ttyS%1").arg(qint64(n) - 1);
}

QString ResolveComPort(int n)
{
    return ResolveComPort(DefaultStorePath(), n);
}

} // namespace store
