/*
 * Builds the one-line reasons about the settings store that the programs print, each joining the
 * store's own problem text to a fixed phrase, and fills a comms::PortNaming for a COM number.
 * PortNamingOf is the only function that touches the store: it opens it read-only, and only for a
 * COM number other than 0.
 */
#include "app/storereasons.h"

#include "app/settingsstore.h"
#include "link/comname.h"

namespace store {

QString SettingsAtStartText(const QString &problem, int portNumber, const QString &lineSettings)
{
    return problem + QStringLiteral("; the window starts with the default settings (%1, %2)")
                         .arg(comms::ComName(portNumber), lineSettings);
}

QString SettingsNotSavedText(const QString &problem)
{
    return QStringLiteral("settings not saved: ") + problem;
}

QString PortMapUnreadText(const QString &problem, const QString &comName)
{
    return problem + QStringLiteral(": cannot look up %1 in its port map").arg(comName);
}

QString StationDefaultsText(const QString &problem)
{
    return problem + QStringLiteral("; the station goes on with its defaults");
}

QString LineSettingsSource(const QString &storePath)
{
    return QStringLiteral("BaudRate in ") + storePath;
}

comms::PortNaming PortNamingOf(const QString &storePath, int comNumber, const QString &lineSettings,
                               const QString &settingsSource)
{
    comms::PortNaming naming;
    naming.comNumber = comNumber;
    naming.lineSettings = lineSettings;
    naming.settingsSource = settingsSource;
    if (comNumber == 0) return naming; // a device path, named as it is
    const auto settings = SettingsStore::Open(storePath, SettingsStore::Access::Read);
    // The port map is looked up under the COM name, so a missing entry and an empty text both
    // leave mapped false.
    const auto mapped = settings.readText(QLatin1String(kPortsKey), comms::ComName(comNumber));
    naming.mapped = mapped && !mapped.value->isEmpty();
    // The problem is kept only when opening failed; a store that opened but has no entry gives no
    // mapProblem.
    if (settings.openError() != Error::None) naming.mapProblem = settings.problem();
    return naming;
}

} // namespace store
