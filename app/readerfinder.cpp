/*
 * Builds a reader search from the settings store's port map and the probed candidates, then puts
 * its outcome into words. FindReaders reads the store read-only and records each COM entry it can
 * parse. It passes the entries that have a non-empty device text to comms::ReaderCandidates as the
 * port map, then probes each candidate with the given line settings. The text functions only read
 * the resulting ReaderSearch: readers() keeps the probes a reader answered, ReaderLines suggests a
 * free COM number for each unmapped reader, and the AutoPort texts say what --port auto took or
 * why it refused.
 */
#include "app/readerfinder.h"

#include "app/settingsstore.h"
#include "link/comname.h"
#include "link/seriallink.h"

namespace store {

QList<comms::ReaderProbe> ReaderSearch::readers() const
{
    QList<comms::ReaderProbe> found;
    for (const comms::ReaderProbe &p : probes)
        if (p.result == comms::ReaderProbe::Result::Reader) found.append(p);
    return found;
}

ReaderSearch FindReaders(const QString &storePath, const QString &lineSettings, bool all)
{
    ReaderSearch search;
    QList<std::pair<int, QString>> portMap;
    const SettingsStore reg = SettingsStore::Open(storePath, SettingsStore::Access::Read);
    // A store that cannot be opened records why and leaves mapped and the port map empty; the
    // adapters are still probed below, with an empty map.
    if (reg.openError() != Error::None) {
        search.mapProblem = reg.problem();
    } else {
        const QString key = QLatin1String(kPortsKey);
        for (const QString &name : reg.valueNames(key)) {
            const comms::ComNameParse com = comms::ParseComName(name);
            const auto device = reg.readText(key, name);
            // A name that is no COM name, or a value that is no text, is skipped entirely. A COM
            // entry with an empty device still counts as mapped, so its number is never offered as
            // free, but it adds nothing to the probed map.
            if (com.kind != comms::ComNameParse::Kind::Com || !device) continue;
            search.mapped.append(com.number);
            if (!device.value->isEmpty()) portMap.append({com.number, *device.value});
        }
    }
    for (const comms::ReaderCandidate &c : comms::ReaderCandidates(portMap, all))
        search.probes.append(comms::ProbeReader(c, lineSettings));
    return search;
}

QStringList ReaderLines(const ReaderSearch &search)
{
    QStringList lines;
    // A copy that grows as readers are given numbers, so two readers found in one search are never
    // told to use the same COM number.
    QList<int> taken = search.mapped;
    for (const comms::ReaderProbe &r : search.readers()) {
        QString line = QStringLiteral("reader %1 on %2: ")
                           .arg(comms::ClipText(r.serial), comms::ClipText(r.candidate.device));
        if (r.candidate.comNumber != 0) {
            line +=
                QStringLiteral("%1 maps to it already").arg(comms::ComName(r.candidate.comNumber));
        } else {
            // Takes the lowest untaken number from kFirstCom upward: if kFirstCom is 1 and COM1
            // and COM2 are mapped, the first unmapped reader is offered COM3 and the next one
            // COM4.
            int free = comms::kFirstCom;
            while (free <= comms::kLastCom && taken.contains(free))
                ++free;
            if (free > comms::kLastCom) {
                line += QStringLiteral("every COM port is mapped; unmap one, then "
                                       "orvel-card-write --map-port COMn=%1")
                            .arg(r.candidate.device);
            } else {
                taken.append(free);
                line += QStringLiteral("orvel-card-write --map-port %1=%2")
                            .arg(comms::ComName(free), r.candidate.device);
            }
        }
        lines.append(line);
    }
    return lines;
}

QString NothingFoundText(const ReaderSearch &search)
{
    if (search.probes.isEmpty())
        return QStringLiteral("no port is mapped and no adapter is present (none of %1)")
            .arg(comms::AdapterPatternsText(false));
    QStringList tried;
    for (const comms::ReaderProbe &p : search.probes)
        tried.append(comms::ProbeText(p));
    return QStringLiteral("%1 device(s) tried: %2")
        .arg(search.probes.size())
        .arg(tried.join(QStringLiteral("; ")));
}

QString AutoPortTakenText(const comms::ReaderProbe &reader)
{
    return QStringLiteral("--port auto: reader %1%2 on %3")
        .arg(comms::ClipText(reader.serial),
             reader.version.isEmpty()
                 ? QString()
                 : QStringLiteral(" (version %1)").arg(comms::ClipText(reader.version)),
             comms::CandidateText(reader.candidate));
}

QString AutoPortRefusedText(const ReaderSearch &search)
{
    const QList<comms::ReaderProbe> readers = search.readers();
    if (readers.isEmpty())
        return QStringLiteral("--port auto: no reader answered; ") + NothingFoundText(search);
    QStringList found;
    for (const comms::ReaderProbe &r : readers)
        found.append(QStringLiteral("%1 on %2")
                         .arg(comms::ClipText(r.serial), comms::CandidateText(r.candidate)));
    return QStringLiteral("--port auto: %1 readers answered (%2); the station drives one at a "
                          "time: give its device with --port")
        .arg(readers.size())
        .arg(found.join(QStringLiteral(", ")));
}

} // namespace store
