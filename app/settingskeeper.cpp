#include "app/settingskeeper.h"

#include "app/settingsstore.h"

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

} // namespace

cards::Mode1Format ReadStoredMode1Format(const QString &path, const char *program)
{
    const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Read);
    if (reg.openError() != store::Error::None) return {};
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
    if (!why.empty()) qWarning("%s: %s", program, cards::Mode1DefaultsNote(why).c_str());
    return format;
}

namespace {

// Read-only too: an administrator sets it for the machine. A value that is
// no text names no ledger, but one was meant: *problem says so.
std::string ReadLedger(const QString &path, std::string *problem)
{
    const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Read);
    const QString name = Name(cards::kLedgerName);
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

StoreSettingsKeeper::StoreSettingsKeeper(QString path) : m_path(std::move(path)) {}

QString StoreSettingsKeeper::storePath() const
{
    return m_path.isEmpty() ? store::DefaultStorePath() : m_path;
}

cards::SettingsKeeper::Loaded StoreSettingsKeeper::Load()
{
    const QString path = storePath();
    Loaded loaded;
    cards::Settings &settings = loaded.settings;
    QString problem;
    {
        const SettingsStore reg = SettingsStore::Open(path, SettingsStore::Access::Full);
        bool failed = reg.openError() != store::Error::None;
        if (failed) problem = reg.problem();
        const auto wrongType = [&](std::string_view name, const char *expected) {
            failed = true;
            problem = QStringLiteral("settings store %1: the value %2 is not %3")
                          .arg(reg.path(), Name(name), QLatin1String(expected));
        };
        if (!failed && reg.hasKey(Key())) {
            const QString port = Name(cards::kPortNumberName);
            if (reg.hasValue(Key(), port)) {
                if (const auto v = reg.readInteger(Key(), port))
                    settings.portNumber = *v.value;
                else
                    wrongType(cards::kPortNumberName, "an integer (dword:...)");
            }
            const QString line = Name(cards::kLineSettingsName);
            if (!failed && reg.hasValue(Key(), line)) {
                if (const auto v = reg.readText(Key(), line))
                    settings.lineSettings = v.value->toStdString();
                else
                    wrongType(cards::kLineSettingsName, "a text (\"...\")");
            }
        }
        if (failed) settings = {};
    }
    settings = cards::Repaired(settings);
    settings.mode1 = ReadStoredMode1Format(path, "orvel-card-write");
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
    if (reg.save() != store::Error::None) return reg.problem().toStdString();
    return {};
}
