#pragma once
// The SQLite ledger file and the journal files beside it, checked before
// the database driver touches them. The folder may be writable by every
// operator, so whatever stands at these paths is outside input: only a
// regular file with one name is used, never anything reached through a link.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace ledger::sqlitefile {

// The suffixes of the files SQLite keeps beside a database.
inline constexpr const char *kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};

struct Prepared
{
    bool ok = false;
    QString reason;       // one line when !ok; the database is its subject ("is a FIFO")
    bool created = false; // the file was made here, empty
    bool empty = false;   // the file holds no byte (made here or found so)
    bool missing = false; // !ok: nothing stands at the path
    bool exists = false;  // !ok: something was made at the path meanwhile
    Identity identity;
    QStringList findings; // not fatal: for the ledger's problems()
};

// Makes path ready for the driver:
//  - its folder must exist and be writable (SQLite writes its WAL there);
//  - a missing file is created only when mayCreate (a new ledger): exclusively, without
//    following a link, mode 0664 whatever the umask, and given the folder's
//    group (a failure to change the group is only a finding);
//  - an existing one must be a regular file with no other hard link, that
//    this process may read and write, and either empty or an SQLite
//    database (by its header);
//  - each journal file beside it must be missing or such a regular file.
Prepared Prepare(const QString &path, bool mayCreate);

// After the driver opened path: it is still the file Prepare checked, and
// the journal files are still missing or regular files. false with *why.
bool StillSafe(const QString &path, const Identity &identity, QString *why);

} // namespace ledger::sqlitefile
