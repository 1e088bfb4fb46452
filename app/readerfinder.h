#pragma once
// The reader search over the settings store: the window's --find-reader
// and the station's --port auto try the store's mapped ports and the
// adapters present (link/findreader.h) and word what they found here.

#include "link/findreader.h"

#include <QList>
#include <QString>

namespace store {

struct ReaderSearch
{
    QList<comms::ReaderProbe> probes; // every device tried, in the order tried
    QString mapProblem;               // the port map could not be read; empty when it was
    QList<int> mapped;                // the COM numbers the map has an entry for

    QList<comms::ReaderProbe> readers() const;
};

// Tries the port map of the store at storePath (read only, never written)
// and the adapters (with all also /dev/ttyS*) at lineSettings.
ReaderSearch FindReaders(const QString &storePath, const QString &lineSettings, bool all);

// For each reader found, how the window reaches it: "COM2 maps to it
// already", or the --map-port line with a COM number the map leaves free.
QStringList ReaderLines(const ReaderSearch &search);

// Nothing answered: what was tried, as the end of a sentence.
QString NothingFoundText(const ReaderSearch &search);

// The station's --port auto: the reader it takes ("--port auto: reader
// 00001234 (version 01.02-03) on /dev/ttyUSB0"), or why it takes none
// (none answered, or several did).
QString AutoPortTakenText(const comms::ReaderProbe &reader);
QString AutoPortRefusedText(const ReaderSearch &search);

} // namespace store
