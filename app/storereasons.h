#pragma once
// The reasons about the settings store that the programs print, beside the
// store: the window that starts with the defaults, settings that were not
// saved, a port map the station cannot read; and what a reason about the
// port needs to know from the store (link/reasons.h).

#include "link/reasons.h"

#include <QString>

namespace store {

// "<problem>; the window starts with the default settings (COM1,
// 19200,e,8,1)": the window took portNumber and lineSettings because of
// problem, the store's own line.
QString SettingsAtStartText(const QString &problem, int portNumber, const QString &lineSettings);
// "settings not saved: <problem>".
QString SettingsNotSavedText(const QString &problem);

// The station could not read the store at all: with a COM name it cannot
// know the device (PortMapUnreadText), with a device path it goes on with
// the defaults (StationDefaultsText).
QString PortMapUnreadText(const QString &problem, const QString &comName);
QString StationDefaultsText(const QString &problem);

// "BaudRate in /path/settings.reg": where the line settings come from.
QString LineSettingsSource(const QString &storePath);

// COM comNumber as the store at storePath maps it (or fails to), with the
// line settings tried and where they come from; comNumber 0 is a device
// path given as it is, which the store has no say in.
comms::PortNaming PortNamingOf(const QString &storePath, int comNumber, const QString &lineSettings,
                               const QString &settingsSource);

} // namespace store
