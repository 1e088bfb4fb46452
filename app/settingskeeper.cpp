/*
 * Reads the station's and the window's settings from the settings store, and saves the window's
 * settings back. ReadLineSettings sorts the stored line settings by state (wrong type, short,
 * unparsable or used) and writes a note that names the line. The station reader and the keeper's
 * Load each decide from that state whether to use the text and whether it counts as a failure. The
 * Mode1 format and the ledger are read by reopening the store read-only by path, so they are read
 * even when the main settings fall back. Save writes only the port number and the line settings.
 */
#include "app/settingskeeper.h"

#include "app/settingsstore.h"
#include "link/linesettings.h"
#include "link/seriallink.h"

namespace {

using store::SettingsStore;

QString Name(std::string_view name)
{
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString Key()
{
    return QString::fromLatin1(store::kSettingsKey);
}

QString DefaultLineSettings()
{
    return Name(cards::kDefaultLineSettings);
}

// "settings store /x/settings.reg, line 3: "
QString Where(const SettingsStore &reg, const QString &name)
{
    return QStringLiteral("settings store %1, line %2: ")
        .arg(reg.path())
        .arg(reg.lineOf(Key(), name));
}

// A stored text as a message may show it: clipped, on one line.
QString Shown(const QString &text)
{
    QString shown = comms::ClipText(text);
    // Each control character becomes a question mark, so a stored value holding a line break or an
    // escape cannot split or disturb the message.
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control) c = u'?';
    return u'"' + shown + u'"';
}

StoreNote OrWarning(StoreNote note)
{
    if (note) return note;
    // A null note falls back to a Qt warning, so callers can always invoke the result.
    return [](const QString &line) { qWarning("%s", qPrintable(line)); };
}

// Read-only too: an administrator sets it for the machine. A value that is
// no text names no ledger, but one was meant: *problem says so.
std::string ReadLedger(const QString &path, std::string *problem)
{
    const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Read);
    const QString name = Name(cards::kLedgerName);
    // An unopenable store or a missing Ledger value gives an empty ledger and no problem; only a
    // value that exists but is not text sets *problem.
    if (reg.openError() != store::Error::None || !reg.hasValue(Key(), name)) return {};
    const auto v = reg.readText(Key(), name);
    if (!v) {
        *problem = QStringLiteral("settings store %1: the value Ledger is not a text (\"...\")")
                       .arg(reg.path())
                       .toStdString();
        return {};
    }
    return v.value->toStdString();
}

} // namespace

StoredLineSettings ReadLineSettings(const SettingsStore &reg)
{
    StoredLineSettings stored;
    const QString name = Name(cards::kLineSettingsName);
    if (!reg.hasValue(Key(), name)) return stored;
    // The checks run in order (type, then length, then syntax), and the first one that fails
    // decides the state and the note.
    const auto text = reg.readText(Key(), name);
    if (!text) {
        stored.state = StoredLineSettings::State::WrongType;
        stored.note = Where(reg, name) + QStringLiteral("the value %1 is not a text such as \"%2\"")
                                             .arg(name, DefaultLineSettings());
        return stored;
    }
    stored.text = *text.value;
    // Short still keeps its text in stored.text: the station reader ignores it and uses the
    // default, while Load copies it on to cards::Repaired.
    if (static_cast<std::size_t>(stored.text.size()) < cards::kMinLineSettingsLength) {
        stored.state = StoredLineSettings::State::Short;
        stored.note =
            Where(reg, name) + QStringLiteral("%1 %2 is shorter than %3 characters and counts as "
                                              "missing; %4 is used instead")
                                   .arg(name, Shown(stored.text),
                                        QString::number(cards::kMinLineSettingsLength),
                                        DefaultLineSettings());
        return stored;
    }
    // Unparsable is no failure: the station still uses the text, and the note says the port keeps
    // its current line state.
    if (!comms::ParseLineSettings(stored.text.toStdString())) {
        stored.state = StoredLineSettings::State::Unparsable;
        stored.note = Where(reg, name) +
                      QStringLiteral("%1 %2 is not line settings such as \"%3\" (baud, parity n, "
                                     "e, o, m or s, data bits 5 to 8, stop bits 1, 1.5 or 2); the "
                                     "port keeps the line state it has")
                          .arg(name, Shown(stored.text), DefaultLineSettings());
        return stored;
    }
    stored.state = StoredLineSettings::State::Used;
    return stored;
}

cards::Mode1Format ReadStoredMode1Format(const QString &path, const StoreNote &note)
{
    const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Read);
    if (reg.openError() != store::Error::None) return {};
    // There is one slot for each name in kMode1Names. A missing name leaves its slot as
    // constructed, while a value that exists but is not an integer is marked Other, so
    // Mode1FormatFrom can tell it apart from an absent value.
    std::array<cards::StoredValue, 3> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QString name = Name(cards::kMode1Names[i]);
        if (!reg.hasValue(Key(), name)) continue;
        const auto v = reg.readInteger(Key(), name);
        values[i] = v ? cards::StoredValue{cards::StoredValue::Kind::Integer, *v.value}
                      : cards::StoredValue{cards::StoredValue::Kind::Other, 0};
    }
    std::string why;
    const cards::Mode1Format format = cards::Mode1FormatFrom(values, &why);
    // Whoever set some of them needs to learn why they do not count.
    if (!why.empty()) OrWarning(note)(QString::fromStdString(cards::Mode1DefaultsNote(why)));
    return format;
}

StationSettings ReadStationSettings(const QString &path, const StoreNote &note)
{
    StationSettings station;
    station.lineSettings = DefaultLineSettings();
    const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Read);
    if (reg.openError() != store::Error::None) {
        station.problem = reg.problem();
        return station;
    }
    const StoredLineSettings stored = ReadLineSettings(reg);
    // The stored text is used whether or not it parsed; any other state keeps the default. Only
    // WrongType needs the default appended, because the Short note already names it.
    if (stored.state == StoredLineSettings::State::Used ||
        stored.state == StoredLineSettings::State::Unparsable)
        station.lineSettings = stored.text;
    station.lineSettingsNote = stored.note;
    if (stored.state == StoredLineSettings::State::WrongType)
        station.lineSettingsNote +=
            QStringLiteral("; %1 is used instead").arg(DefaultLineSettings());
    station.mode1 = ReadStoredMode1Format(path, note);
    std::string ledgerProblem;
    station.ledger = QString::fromStdString(ReadLedger(path, &ledgerProblem));
    station.ledgerProblem = QString::fromStdString(ledgerProblem);
    return station;
}

StoreSettingsKeeper::StoreSettingsKeeper(QString path, StoreNote note)
    : m_path(std::move(path)), m_note(OrWarning(std::move(note)))
{
}

QString StoreSettingsKeeper::storePath() const
{
    // An empty path means the store's default location, looked up again on every call.
    return m_path.isEmpty() ? store::DefaultStorePath() : m_path;
}

cards::SettingsKeeper::Loaded StoreSettingsKeeper::Load()
{
    const QString path = storePath();
    Loaded loaded;
    cards::Settings &settings = loaded.settings;
    QString problem;
    QString lineNote;
    {
        // The block ends reg before the Mode1 values and the ledger open the store again by path.
        const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Full);
        bool failed = reg.openError() != store::Error::None;
        if (failed) problem = reg.problem();
        // A store without the settings key is no failure: the settings stay as constructed, and
        // only Repaired shapes them.
        if (!failed && reg.hasKey(Key())) {
            const QString port = Name(cards::kPortNumberName);
            if (reg.hasValue(Key(), port)) {
                if (const auto v = reg.readInteger(Key(), port)) {
                    settings.portNumber = *v.value;
                } else {
                    failed = true;
                    problem =
                        Where(reg, port) + QStringLiteral("the value %1 is not an integer such as "
                                                          "dword:00000001")
                                               .arg(port);
                }
            }
            if (!failed) {
                const StoredLineSettings stored = ReadLineSettings(reg);
                // Only WrongType fails the load here; a Short or Unparsable text is still copied
                // into settings, and its note goes to m_note after the repair.
                if (stored.state == StoredLineSettings::State::WrongType) {
                    failed = true;
                    problem = stored.note;
                } else {
                    if (stored.state != StoredLineSettings::State::Absent)
                        settings.lineSettings = stored.text.toStdString();
                    lineNote = stored.note;
                }
            }
        }
        // A failure also discards a port number already read, so the settings never mix a partly
        // read store with defaults; problem says why.
        if (failed) settings = {};
    }
    settings = cards::Repaired(settings);
    if (!lineNote.isEmpty()) m_note(lineNote);
    settings.mode1 = ReadStoredMode1Format(path, m_note);
    settings.ledger = ReadLedger(path, &settings.ledgerProblem);
    loaded.problem = problem.toStdString();
    return loaded;
}

std::string StoreSettingsKeeper::Save(const cards::Settings &settings)
{
    SettingsStore reg = SettingsStore::Open(storePath(), SettingsStore::Access::Full);
    if (reg.openError() != store::Error::None) return reg.problem().toStdString();
    reg.createKey(Key());
    // A value the store refuses leaves the file as it was, without a word.
    if (reg.writeInteger(Key(), Name(cards::kPortNumberName), settings.portNumber) !=
        store::Error::None)
        return {};
    if (reg.writeText(Key(), Name(cards::kLineSettingsName),
                      QString::fromStdString(settings.lineSettings)) != store::Error::None)
        return {};
    // Only opening and saving report a problem, and the Mode1 values and the ledger are never
    // written.
    if (reg.save() != store::Error::None) return reg.problem().toStdString();
    return {};
}
