#pragma once
// The settings kept in the settings store file (app/settingsstore.h), under
// store::kSettingsKey, by the rules of cards/settings.h; the window keeps
// them through StoreSettingsKeeper, the station reads them with
// ReadStationSettings.
//
// Load opens the store for writing too, as the port and line settings always
// were: a store the program may only read counts as failed, and both take
// their defaults. A value of the wrong type fails the whole read, as an
// error of the store does. The Mode 1 format is read on its own, with read
// access only: a store locked against the operator still describes the
// site's cards; a set that does not count is said once as a note.
//
// Save writes only CommNo and BaudRate, creating the key when needed; every
// other line stays as it was. A store that could not be opened (read only,
// unreadable, malformed, no regular file) is left alone: rewriting a file
// that did not parse would lose it.

#include "cards/settings.h"

#include <QString>

#include <functional>

namespace store {
class SettingsStore;
}

// A value the program reads but cannot use as it is written: one line that
// names the store, the value's line and what was expected, without the
// program's name.
using StoreNote = std::function<void(const QString &line)>;

class StoreSettingsKeeper final : public cards::SettingsKeeper
{
  public:
    // The store at path, or at store::DefaultStorePath() as it stands at each
    // Load and Save when path is empty. note hears of a BaudRate or Mode 1
    // format that is not used as written; without one, Qt's warning does.
    explicit StoreSettingsKeeper(QString path = {}, StoreNote note = {});

    Loaded Load() override;
    std::string Save(const cards::Settings &settings) override;

  private:
    QString storePath() const;

    QString m_path;
    StoreNote m_note;
};

// BaudRate as both programs read it.
struct StoredLineSettings
{
    enum class State {
        Absent,     // no such value
        Used,       // a text that parses: used as it is
        Unparsable, // a text of kMinLineSettingsLength or more that does not parse:
                    // used anyway, and the port keeps the line state it has
        Short,      // a shorter text: counts as missing, the default is used
        WrongType,  // no text (dword:...): the store cannot be read as meant
    };
    State state = State::Absent;
    QString text; // as stored (Used, Unparsable, Short)
    // Unparsable, Short, WrongType: the line that names the value, its line
    // in the file and the form expected.
    QString note;
};
StoredLineSettings ReadLineSettings(const store::SettingsStore &reg);

// What the station takes from the store at path, which it only reads.
struct StationSettings
{
    // BaudRate by the window's rules, or the default.
    QString lineSettings;
    // Why the stored BaudRate is not used as written; empty when it is.
    QString lineSettingsNote;
    cards::Mode1Format mode1;
    // The store could not be read (so neither can its port map): one line;
    // lineSettings and mode1 are the defaults.
    QString problem;
    // The Ledger value, as the window reads it; ledgerProblem: one was
    // meant but the value is no text.
    QString ledger;
    QString ledgerProblem;
};
// A Mode 1 format that does not count is said through note.
StationSettings ReadStationSettings(const QString &path, const StoreNote &note);

// The Mode 1 format from the store at path, read only; a begun set that
// does not count is said once through note.
cards::Mode1Format ReadStoredMode1Format(const QString &path, const StoreNote &note);
