#include "cmdline/cmdline.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <optional>

namespace cmdline {

namespace {

constexpr qsizetype kQuoteMax = 40;

// The option an argument names, as the parser reads it: "--name=value",
// "-name" -> "name"; empty for an argument that is no option.
QString OptionNameOf(const QString &arg)
{
    if (!arg.startsWith(u'-') || arg == QStringLiteral("-")) return {};
    QString name = arg.mid(arg.startsWith(QStringLiteral("--")) ? 2 : 1);
    if (const qsizetype eq = name.indexOf(u'='); eq >= 0) name.truncate(eq);
    return name;
}

// The argument as typed that named option name, without a value given
// with '=' (which may be a password); "--name" when none is found.
QString Typed(const QStringList &args, const QString &name)
{
    for (const QString &arg : args) {
        if (arg == QStringLiteral("--")) break;
        if (OptionNameOf(arg) == name) return arg.section(u'=', 0, 0);
    }
    return QStringLiteral("--") + name;
}

} // namespace

QString UsageErrorLine(const QString &usageError)
{
    return usageError + QStringLiteral(" (--help lists the options)");
}

QString Quote(const QString &text)
{
    // A ledger target typed in the wrong place may hold a password: shown
    // up to where one could start.
    qsizetype cut = text.indexOf(QStringLiteral("://"));
    if (cut >= 0) cut += 3;
    const qsizetype password = text.indexOf(QStringLiteral("password"), 0, Qt::CaseInsensitive);
    if (password >= 0 && (cut < 0 || password < cut)) cut = password;
    if (cut >= 0 && cut < text.size())
        return Quote(text.left(cut)).chopped(1) + QStringLiteral("...'");
    QString shown = text.size() > kQuoteMax ? text.left(kQuoteMax) + QStringLiteral("...") : text;
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control) c = u'?';
    return u'\'' + shown + u'\'';
}

QString ParseCommandLine(QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                         const QStringList &args,
                         const std::function<QString(const QString &name)> &needs,
                         const QStringList &repeatable)
{
    parser.addOptions(options);
    const auto takesValue = [&](const QString &name) -> std::optional<bool> {
        for (const QCommandLineOption &option : options)
            if (option.names().contains(name)) return !option.valueName().isEmpty();
        return std::nullopt;
    };
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const auto needsValue = [&](const QString &typed, const QString &name) {
        const QString what = needs ? needs(name) : QString();
        return typed + QStringLiteral(": ") +
               (what.isEmpty() ? QStringLiteral("needs a value") : what);
    };
    if (!parser.parse(QStringList{QStringLiteral("-")} + args)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().constFirst();
            return QStringLiteral("%1: unknown option").arg(Quote(Typed(args, name)));
        }
        // A value missing at the end, or given to a flag: the parser names
        // the option in quotes, as it was typed.
        static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        const QString typed = quoted.match(parser.errorText()).captured(1);
        const QString name = OptionNameOf(typed);
        if (name.isEmpty()) return parser.errorText();
        const auto value = takesValue(name);
        if (!value) return parser.errorText();
        return *value ? needsValue(typed, name) : typed + QStringLiteral(": takes no value");
    }
    // The parser takes any next argument as the value; one that starts with
    // "--" is an option whose value was forgotten.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QStringLiteral("--")) break;
        const QString name = OptionNameOf(arg);
        if (name.isEmpty() || arg.contains(u'=') || !args[i + 1].startsWith(QStringLiteral("--")))
            continue;
        if (takesValue(name).value_or(false)) return needsValue(arg, name);
    }
    // Each option by its long name, whichever of its names was typed.
    QStringList seen;
    for (const QString &typed : parser.optionNames()) {
        QString name = typed;
        for (const QCommandLineOption &option : options)
            if (option.names().contains(typed)) name = option.names().constLast();
        if (seen.contains(name) && !repeatable.contains(name))
            return QStringLiteral("--%1: given twice").arg(name);
        seen.append(name);
    }
    return {};
}

} // namespace cmdline
