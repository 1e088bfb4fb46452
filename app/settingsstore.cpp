#include "app/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace store {

namespace {

constexpr char kDefaultPath[] = "/var/lib/orvel-card-write/settings.reg";
constexpr char kDwordPrefix[] = "dword:";

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends behind the
// closing quote.
std::optional<QString> TakeQuoted(QStringView s, qsizetype &pos)
{
    if (pos >= s.size() || s[pos] != u'"') return std::nullopt;
    QString out;
    for (qsizetype i = pos + 1; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            pos = i + 1;
            return out;
        }
        if (c == u'\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            const QChar next = s[i + 1];
            if (next != u'"' && next != u'\\') return std::nullopt;
            out.append(next);
            ++i;
            continue;
        }
        out.append(c);
    }
    return std::nullopt;
}

void SkipBlanks(QStringView s, qsizetype &pos)
{
    while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t'))
        ++pos;
}

std::optional<qint32> ParseDword(QStringView digits)
{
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
    return qint32(v);
}

QString FormatValueLine(const QString &name, const Value &value)
{
    QString line = SettingsStore::EscapeText(name) + u'=';
    if (const qint32 *i = std::get_if<qint32>(&value))
        line += QLatin1String(kDwordPrefix) +
                QStringLiteral("%1").arg(quint32(*i), 8, 16, QLatin1Char('0'));
    else
        line += SettingsStore::EscapeText(std::get<QString>(value));
    return line;
}

bool ReadOnlyFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0) return false;
    // Root passes access(W_OK) on any file; a mode without a single write
    // bit still marks a store its owner meant to be read only.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::access(native.constData(), W_OK) != 0;
#else
    return !QFileInfo(path).isWritable();
#endif
}

} // namespace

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
        return "store may only be read";
    case Error::Unreadable:
        return "store cannot be read";
    case Error::Malformed:
        return "store is malformed";
    case Error::WriteFailed:
        return "store cannot be written";
    }
    return "unknown error";
}

QString DefaultStorePath()
{
    const QString env = qEnvironmentVariable("ORVEL_CARD_WRITE_STORE");
    return env.isEmpty() ? QString::fromLatin1(kDefaultPath) : env;
}

SettingsStore SettingsStore::Open(const QString &path, Access access)
{
    SettingsStore s;
    s.m_path = path;
    s.m_access = access;
    QFile file(path);
    s.m_fileExists = file.exists();
    if (!s.m_fileExists) return s;
    if (access == Access::Full && ReadOnlyFile(path)) {
        s.m_openError = Error::ReadOnly;
        return s;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        s.m_openError = Error::Unreadable;
        return s;
    }
    if (!s.parse(file.readAll())) {
        s.m_lines.clear();
        s.m_openError = Error::Malformed;
    }
    return s;
}

bool SettingsStore::parse(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    m_finalNewline = text.endsWith(u'\n');
    if (m_finalNewline) text.chop(1);
    if (text.isEmpty() && bytes.isEmpty()) return true;

    QString currentKey;
    const QStringList raws = text.split(u'\n');
    m_crlf = !raws.isEmpty() && raws.first().endsWith(u'\r');
    for (const QString &raw : raws) {
        Line line;
        line.raw = raw;
        const QString body = raw.trimmed();
        if (body.isEmpty()) {
            line.kind = Line::Kind::Blank;
        } else if (body.startsWith(u';')) {
            line.kind = Line::Kind::Comment;
        } else if (body.startsWith(u'[')) {
            if (!body.endsWith(u']')) return false;
            const QString key = body.mid(1, body.size() - 2).trimmed();
            if (key.isEmpty()) return false;
            line.kind = Line::Kind::Header;
            line.key = currentKey = key;
        } else if (body.startsWith(u'"')) {
            if (currentKey.isEmpty()) return false;
            qsizetype pos = 0;
            const auto name = TakeQuoted(body, pos);
            if (!name) return false;
            SkipBlanks(body, pos);
            if (pos >= body.size() || body[pos] != u'=') return false;
            ++pos;
            SkipBlanks(body, pos);
            const QStringView rest = QStringView(body).mid(pos);
            if (rest.startsWith(QLatin1String(kDwordPrefix))) {
                const auto v = ParseDword(rest.mid(qsizetype(sizeof kDwordPrefix) - 1));
                if (!v) return false;
                line.value = *v;
            } else {
                qsizetype p = 0;
                const auto v = TakeQuoted(rest, p);
                if (!v || p != rest.size()) return false;
                line.value = *v;
            }
            line.kind = Line::Kind::Entry;
            line.key = currentKey;
            line.name = *name;
        } else {
            return false;
        }
        m_lines.append(line);
    }
    return true;
}

QString SettingsStore::fullKey(const QString &key) const
{
    QString k = key;
    while (k.startsWith(u'\\'))
        k.remove(0, 1);
    while (k.endsWith(u'\\'))
        k.chop(1);
    return k.isEmpty() ? m_root : m_root + u'\\' + k;
}

bool SettingsStore::hasKey(const QString &key) const
{
    const QString full = fullKey(key);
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

Result<qint32> SettingsStore::readInteger(const QString &key, const QString &name) const
{
    const auto v = value(key, name);
    if (!v) return {std::nullopt, Error::NotFound};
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

QString SettingsStore::lineEnd() const
{
    return m_crlf ? QStringLiteral("\r") : QString();
}

void SettingsStore::createKey(const QString &key)
{
    const QString full = fullKey(key);
    for (const Line &l : m_lines)
        if (l.kind == Line::Kind::Header && SameName(l.key, full)) return;

    if (m_lines.isEmpty()) {
        Line comment;
        comment.kind = Line::Kind::Comment;
        comment.raw = QStringLiteral("; ORVEL Card Write settings") + lineEnd();
        m_lines.append(comment);
    } else if (m_lines.last().kind != Line::Kind::Blank) {
        Line blank;
        blank.raw = lineEnd();
        m_lines.append(blank);
    }
    Line header;
    header.kind = Line::Kind::Header;
    header.key = full;
    header.raw = u'[' + full + u']' + lineEnd();
    m_lines.append(header);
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
        const bool cr = l.raw.endsWith(u'\r');
        l.value = value;
        l.raw = FormatValueLine(l.name, value) + (cr ? QStringLiteral("\r") : QString());
        return Error::None;
    }

    createKey(key);
    qsizetype header = -1;
    for (qsizetype i = m_lines.size() - 1; i >= 0 && header < 0; --i)
        if (m_lines[i].kind == Line::Kind::Header && SameName(m_lines[i].key, full)) header = i;
    // New values go behind the last value of the key's last section, so a
    // comment introducing the next section stays with that section.
    qsizetype at = header + 1;
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Kind::Header) break;
        if (m_lines[i].kind == Line::Kind::Entry) at = i + 1;
    }
    Line line;
    line.kind = Line::Kind::Entry;
    line.key = m_lines[header].key;
    line.name = name;
    line.value = value;
    line.raw = FormatValueLine(name, value) + lineEnd();
    m_lines.insert(at, line);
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
    return m_lines.size() == before ? Error::NotFound : Error::None;
}

QStringList SettingsStore::valueNames(const QString &key) const
{
    const QString full = fullKey(key);
    QStringList names;
    for (const Line &l : m_lines) {
        if (l.kind != Line::Kind::Entry || !SameName(l.key, full)) continue;
        if (!names.contains(l.name, Qt::CaseInsensitive)) names.append(l.name);
    }
    return names;
}

QByteArray SettingsStore::serialize() const
{
    QString text;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (i > 0) text += u'\n';
        text += m_lines[i].raw;
    }
    if (m_finalNewline && !m_lines.isEmpty()) text += u'\n';
    return text.toUtf8();
}

Error SettingsStore::save()
{
    if (m_openError != Error::None) return m_openError;
    if (m_access != Access::Full) return Error::ReadOnly;
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) return Error::WriteFailed;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return Error::WriteFailed;
    const QByteArray bytes = serialize();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return Error::WriteFailed;
    }
    if (!file.commit()) return Error::WriteFailed;
    m_fileExists = true;
    return Error::None;
}

QString SettingsStore::EscapeText(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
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
    if (!v || pos != quoted.size()) return std::nullopt;
    return v;
}

QString ResolveComPort(const QString &storePath, int n)
{
    const SettingsStore s = SettingsStore::Open(storePath, SettingsStore::Access::Read);
    const auto mapped = s.readText(QString::fromLatin1(kPortsKey), QStringLiteral("COM%1").arg(n));
    if (mapped && !mapped.value->isEmpty()) return *mapped.value;
    return QStringLiteral("/dev/ttyS%1").arg(qint64(n) - 1);
}

QString ResolveComPort(int n)
{
    return ResolveComPort(DefaultStorePath(), n);
}

} // namespace store
