#pragma once
// The settings kept in the settings store file (app/settingsstore.h), under
// store::kSettingsKey, by the rules of cards/settings.h.
//
// Load opens the store for writing too, as the port and line settings always
// were: a store the program may only read counts as failed, and both take
// their defaults. A value of the wrong type fails the whole read, as an
// error of the store does. The Mode 1 format is read on its own, with read
// access only: a store locked against the operator still describes the
// site's cards; a set that does not count is said once as a warning.
//
// Save writes only CommNo and BaudRate, creating the key when needed; every
// other line stays as it was. A store that could not be opened (read only,
// unreadable, malformed, no regular file) is left alone: rewriting a file
// that did not parse would lose it.

#include "cards/settings.h"

#include <QString>

class StoreSettingsKeeper final : public cards::SettingsKeeper
{
  public:
    // The store at path, or at store::DefaultStorePath() as it stands at each
    // Load and Save when path is empty.
    explicit StoreSettingsKeeper(QString path = {});

    Loaded Load() override;
    std::string Save(const cards::Settings &settings) override;

  private:
    QString storePath() const;

    QString m_path;
};

// The Mode 1 format from the store at path, read only; a begun set that
// does not count is said once on standard error, after program's name.
cards::Mode1Format ReadStoredMode1Format(const QString &path, const char *program);
