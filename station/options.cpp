#include "station/options.h"

#include "cards/commandset.h"

#include <QMap>
#include <QRegularExpression>

#include <numeric>

namespace station {

namespace {

constexpr int kBlockCount = 8;
constexpr int kBlockDigits = 8;
constexpr int kMaxDesk = 64;
constexpr qsizetype kQuoteMax = 40;

// Options that take a value, and the flags.
const QStringList kValued = {
    QStringLiteral("--port"),   QStringLiteral("--line"),   QStringLiteral("--mode"),
    QStringLiteral("--site"),   QStringLiteral("--data"),   QStringLiteral("--step"),
    QStringLiteral("--count"),  QStringLiteral("--ledger"), QStringLiteral("--desk"),
    QStringLiteral("--report"),
};
const QStringList kFlags = {QStringLiteral("--json"), QStringLiteral("--quiet"),
                            QStringLiteral("--copy"), QStringLiteral("--help"),
                            QStringLiteral("--version")};

// A value as it may appear in a one-line message: clipped, and nothing that
// could break the line or move the cursor. Messages take it in their last
// arg() call, so that a "%1" typed in it is never filled in.
QString Quote(const QString &text)
{
    QString shown = text.size() > kQuoteMax ? text.left(kQuoteMax) + QStringLiteral("...") : text;
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control) c = u'?';
    return u'\'' + shown + u'\'';
}

QString Number(qint64 n)
{
    return QString::number(n);
}

Options Usage(const QString &what)
{
    Options o;
    o.command = Command::UsageError;
    o.usageError = what;
    return o;
}

bool IsHex(const QString &text, qsizetype digits)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    return text.size() == digits && hex.match(text).hasMatch();
}

// Plain decimal digits within low..high.
std::optional<qint64> Decimal(const QString &text, qint64 low, qint64 high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < low || value > high) return std::nullopt;
    return value;
}

// IDs a step visits before it comes back to the first: the stepped digits
// are 32 bits and wrap without carry.
qint64 StepPeriod(int step)
{
    constexpr qint64 kWrap = qint64(1) << 32;
    return kWrap / std::gcd(qint64(step), kWrap);
}

QString CheckPort(const QString &text, int *comNumber)
{
    static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]+)$"));
    const auto m = com.match(text);
    if (m.hasMatch()) {
        const auto n = Decimal(m.captured(1), kFirstCom, kLastCom);
        if (!n)
            return QStringLiteral("--port: %1 is outside COM%2..COM%3; give the device path "
                                  "instead, for example --port /dev/ttyUSB0")
                .arg(Quote(text), Number(kFirstCom), Number(kLastCom));
        *comNumber = int(*n);
        return {};
    }
    if (!text.startsWith(u'/'))
        return QStringLiteral("--port: %1 is neither a COM name (COM%2..COM%3) nor an absolute "
                              "device path such as /dev/ttyUSB0")
            .arg(Quote(text), Number(kFirstCom), Number(kLastCom));
    return {};
}

QString CheckDesk(const QString &text)
{
    bool control = false;
    for (const QChar c : text)
        control = control || c.category() == QChar::Other_Control;
    if (text.isEmpty() || text.size() > kMaxDesk || control || text.trimmed() != text)
        return QStringLiteral("--desk: %1 is no desk name: 1 to %2 characters, no control "
                              "characters, no spaces around")
            .arg(Quote(text), Number(kMaxDesk));
    return {};
}

// The eight blocks of --blocks: one argument may hold several, separated by
// spaces.
QString CheckBlocks(const QStringList &tokens, QStringList *blocks)
{
    if (tokens.size() != kBlockCount)
        return QStringLiteral("--blocks: needs eight blocks of 8 hex digits, B0 to B7; %1 given")
            .arg(tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (!IsHex(tokens[i], kBlockDigits))
            return QStringLiteral("--blocks: block %1 %2 is not 8 hex digits")
                .arg(i)
                .arg(Quote(tokens[i]));
        blocks->append(tokens[i].toUpper());
    }
    return {};
}

} // namespace

Options ParseOptions(const QStringList &args)
{
    QMap<QString, QString> values; // option -> value, each option once
    QStringList blockTokens;

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        if (name.startsWith(QStringLiteral("--"))) {
            if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
                inlineValue = name.mid(eq + 1);
                name.truncate(eq);
            }
        }
        if (name == QStringLiteral("-h")) name = QStringLiteral("--help");

        if (values.contains(name)) return Usage(QStringLiteral("%1: given twice").arg(name));

        if (kFlags.contains(name)) {
            if (inlineValue) return Usage(QStringLiteral("%1: takes no value").arg(name));
            values.insert(name, QString());
        } else if (kValued.contains(name)) {
            QString value;
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--"))) {
                value = args[++i];
            } else {
                return Usage(QStringLiteral("%1: needs a value").arg(name));
            }
            values.insert(name, value);
        } else if (name == QStringLiteral("--blocks")) {
            values.insert(name, QString());
            const auto split = [&](const QString &arg) {
                blockTokens += arg.split(u' ', Qt::SkipEmptyParts);
            };
            if (inlineValue) split(*inlineValue);
            while (blockTokens.size() < kBlockCount && i + 1 < args.size() &&
                   !args[i + 1].startsWith(u'-'))
                split(args[++i]);
        } else if (name.startsWith(u'-')) {
            return Usage(QStringLiteral("%1: unknown option").arg(Quote(name)));
        } else {
            return Usage(QStringLiteral("%1: unexpected argument").arg(Quote(name)));
        }
    }

    Options o;
    if (values.contains(QStringLiteral("--help"))) {
        o.command = Command::Help;
        return o;
    }
    if (values.contains(QStringLiteral("--version"))) {
        o.command = Command::Version;
        return o;
    }
    const auto has = [&](const char *name) { return values.contains(QLatin1String(name)); };
    const auto value = [&](const char *name) { return values.value(QLatin1String(name)); };

    if (!has("--port"))
        return Usage(QStringLiteral("--port: missing; give COMn or the reader's device path"));
    o.port = value("--port");
    if (const QString why = CheckPort(o.port, &o.comNumber); !why.isEmpty()) return Usage(why);

    if (has("--line")) {
        o.lineText = value("--line");
        o.line = comms::ParseLineSettings(o.lineText.toStdString());
        if (!o.line)
            return Usage(QStringLiteral("--line: %1 is not line settings such as 19200,e,8,1 "
                                        "(baud, parity n/e/o/m/s, data bits 5-8, stop bits 1, "
                                        "1.5 or 2)")
                             .arg(Quote(o.lineText)));
    }

    if (!has("--mode")) return Usage(QStringLiteral("--mode: missing; give 0, 1, 2 or 3"));
    if (const auto mode = Decimal(value("--mode"), 0, 3); mode && value("--mode").size() == 1)
        o.mode = int(*mode);
    else
        return Usage(
            QStringLiteral("--mode: %1 is no mode; give 0, 1, 2 or 3").arg(Quote(value("--mode"))));

    if (has("--ledger")) {
        QString why;
        const auto target = ledger::ParseTarget(value("--ledger"), &why);
        // The text itself is not repeated: a URI may hold a password.
        if (!target) return Usage(QStringLiteral("--ledger: ") + why);
        o.ledger = *target;
    }
    const bool ledgerOn = o.ledger.kind != ledger::Target::Kind::Off;

    if (o.mode <= 2) {
        for (const char *name : {"--copy", "--blocks"})
            if (has(name))
                return Usage(QStringLiteral("%1: only in Mode 3; Mode %2 writes an ID")
                                 .arg(QLatin1String(name))
                                 .arg(o.mode));
        const cards::CardAnswer &answer = cards::kCardAnswers[o.mode];
        const int widths[2] = {answer.site.count, answer.data.count};
        if (has("--site") != has("--data"))
            return Usage(
                QStringLiteral("%1: missing; --site and --data go together")
                    .arg(has("--site") ? QStringLiteral("--data") : QStringLiteral("--site")));
        if (!has("--site") && !ledgerOn)
            return Usage(QStringLiteral("--site and --data: missing; give the first Card ID, "
                                        "or --ledger to resume after the last one issued"));
        if (has("--site")) {
            const char *names[2] = {"--site", "--data"};
            for (int part = 0; part < 2; ++part) {
                const QString text = value(names[part]);
                if (!IsHex(text, widths[part]))
                    return Usage(QStringLiteral("%1: %2 is not %3 hex digits; Mode %4 takes "
                                                "%5 + %6")
                                     .arg(QLatin1String(names[part]), Quote(text),
                                          Number(widths[part]), Number(o.mode), Number(widths[0]),
                                          Number(widths[1])));
            }
            o.site = value("--site").toUpper();
            o.data = value("--data").toUpper();
        }
        if (has("--step")) {
            const auto step = Decimal(value("--step"), 0, kMaxStep);
            if (!step)
                return Usage(QStringLiteral("--step: %1 is not a whole number from 1 to %2")
                                 .arg(Quote(value("--step")), Number(kMaxStep)));
            if (*step == 0)
                return Usage(QStringLiteral("--step: 0 would write the same ID again and "
                                            "again; give 1 to %1")
                                 .arg(kMaxStep));
            o.step = int(*step);
        }
    } else {
        for (const char *name : {"--site", "--data", "--step"})
            if (has(name))
                return Usage(QStringLiteral("%1: not in Mode 3, which writes eight blocks "
                                            "and no ID")
                                 .arg(QLatin1String(name)));
        if (has("--copy") && has("--blocks"))
            return Usage(QStringLiteral("--copy and --blocks: give one of them"));
        if (!has("--copy") && !has("--blocks"))
            return Usage(QStringLiteral("--mode 3: needs --copy (from a master card) or "
                                        "--blocks B0 .. B7"));
        if (has("--copy")) {
            o.source = Mode3Source::Copy;
        } else {
            o.source = Mode3Source::Blocks;
            if (const QString why = CheckBlocks(blockTokens, &o.blocks); !why.isEmpty())
                return Usage(why);
        }
    }

    if (has("--count")) {
        const auto count = Decimal(value("--count"), 1, kMaxCount);
        if (!count)
            return Usage(QStringLiteral("--count: %1 is not a whole number from 1 to %2")
                             .arg(Quote(value("--count")), Number(kMaxCount)));
        if (o.mode <= 2 && *count > StepPeriod(o.step))
            return Usage(QStringLiteral("--count: %1 cards at --step %2 would come round to the "
                                        "first ID again after %3")
                             .arg(*count)
                             .arg(o.step)
                             .arg(StepPeriod(o.step)));
        o.count = *count;
    }

    if (has("--desk")) {
        o.desk = value("--desk");
        if (const QString why = CheckDesk(o.desk); !why.isEmpty()) return Usage(why);
    }
    if (has("--report")) {
        o.report = value("--report");
        if (o.report.isEmpty() || o.report == QStringLiteral("-"))
            return Usage(QStringLiteral("--report: needs a file name; the cards go to standard "
                                        "output anyway (--json for a machine)"));
    }
    o.json = has("--json");
    o.quiet = has("--quiet");
    return o;
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: orvel-card-batch --port COMn|DEVICE [--line SETTINGS] --mode 0|1|2\n"
        "                        [--site HEX --data HEX] [--step N] [--count N]\n"
        "                        [--ledger TARGET] [--desk NAME] [--report FILE]\n"
        "                        [--json] [--quiet]\n"
        "  or:  orvel-card-batch --port ... --mode 3 (--copy | --blocks B0 .. B7) ...\n"
        "Writes a run of proximity ID cards, hands-free: each card placed on the reader is\n"
        "written, read back and reported, and the next card gets the next ID.\n"
        "\n"
        "  --port COMn|DEVICE  the reader's port: COM1..COM16 through the store's port\n"
        "                      map, or a device path such as /dev/ttyUSB0\n"
        "  --line SETTINGS     line settings, as 19200,e,8,1 (default: the store's)\n"
        "  --mode 0|1|2|3      card mode: the ID's layout, or all eight blocks\n"
        "  --site HEX          first ID's site part (Mode 0: 2 hex digits, 1: 8, 2: 10)\n"
        "  --data HEX          first ID's data part (Mode 0: 8 hex digits, 1: 8, 2: 10)\n"
        "  --step N            added to the data part after each card, 1..65535\n"
        "                      (default 1; Mode 2 steps its last 8 digits)\n"
        "  --count N           stop after N cards written OK (default: run until stopped)\n"
        "  --ledger TARGET     record each card in the issued-card ledger: an SQLite\n"
        "                      file or a postgresql:// URI; without --site and --data\n"
        "                      the run resumes after this desk's last issued ID\n"
        "  --desk NAME         this desk's name in the ledger and the report\n"
        "                      (default: the host name)\n"
        "  --report FILE       one CSV row per card, in the ledger export's columns;\n"
        "                      an existing report is added to\n"
        "  --json              one JSON object per card and a summary object\n"
        "  --quiet             print the summary only\n"
        "  --copy              Mode 3: read a master card, then write it to each card\n"
        "  --blocks B0 .. B7   Mode 3: write these eight blocks of 8 hex digits\n"
        "  -h, --help          show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "Ctrl+C or SIGTERM ends the run after the card in progress.\n"
        "Exit status: 0 the --count cards came out OK and none failed, 1 a card failed\n"
        "or the run ended early, 2 the command line is wrong, 128 + n after signal n\n"
        "(130 Ctrl+C, 143 SIGTERM).\n");
}

} // namespace station
