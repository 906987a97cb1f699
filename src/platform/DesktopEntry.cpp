/*
 * Reads desktop files into plain entries and answers questions about them. load() checks the file
 * and hands its text to parse(), which undoes the value escapes and keeps the best matching name.
 * The Exec value is stored unsplit; program() splits it on demand, and executableName() and
 * startsAtLogin() build on that. Malformed input leads to an absent or empty result, not an
 * exception.
 */
#include "DesktopEntry.h"

#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// "Name[de_DE]" → ("Name", "de_DE"); "Name" → ("Name", "").
std::pair<QStringView, QStringView> splitKey(QStringView key)
{
    const qsizetype open = key.indexOf(QLatin1Char('['));
    if (open < 0 || !key.endsWith(QLatin1Char(']'))) {
        return {key, {}};
    }
    // For "Name[de_DE]" the bracket is at 4 and the size is 11, so the locale is the 11 - 4 - 2 =
    // 5 characters from position 5. Both parts are views into the key and are valid only as long
    // as its text.
    return {key.first(open), key.sliced(open + 1, key.size() - open - 2)};
}

// Only the exact lower-case word counts; "True" or "1" is false.
bool isTrue(const QString &value)
{
    return value == QLatin1String("true");
}

// An absolute path has to be an executable file itself; any other name is left to Qt's search for
// executables. An empty name never exists.
bool executableExists(const QString &program)
{
    if (program.isEmpty()) {
        return false;
    }
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray &text, const QStringList &languages)
{
    DesktopEntry entry;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    // Score of the Name key taken so far (see below); -1 before any.
    qsizetype nameRank = -1;
    // Kept in a local for the whole loop, because the lines, keys and locales below are views into
    // it.
    const QString content = QString::fromUtf8(text);
    for (QStringView line : QStringView(content).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            if (inMainGroup && sawMainGroup) {
                break; // a repeated group is malformed; keep the first one
            }
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" as well as those with nothing before it.
        if (equals <= 0) {
            continue;
        }
        const QStringView fullKey = line.first(equals).trimmed();
        // This undoes only the general value escapes. The quoting inside Exec is a second layer
        // that splitExec() removes later, so a backslash meant for that layer is doubled in the
        // file.
        const QString value = unescapeValue(line.sliced(equals + 1).trimmed().toString());
        const auto [key, locale] = splitKey(fullKey);
        if (key == QLatin1String("Name")) {
            // The plain key scores 0; a listed locale scores higher the more specific it is.
            const qsizetype index = locale.isEmpty() ? -1 : languages.indexOf(locale.toString());
            if (!locale.isEmpty() && index < 0) {
                continue;
            }
            // With the languages de_DE and de, Name[de_DE] scores 2, Name[de] 1 and Name 0, so the
            // order of the lines in the file doesn't matter. On equal scores the first line wins,
            // since only a higher score replaces the name.
            const qsizetype score = locale.isEmpty() ? 0 : languages.size() - index;
            if (score > nameRank) {
                nameRank = score;
                entry.name = value;
            }
            continue;
        }
        // Localized forms of the other keys, such as Icon[de], are ignored so that they can't
        // overwrite the plain value.
        if (!locale.isEmpty()) {
            continue;
        }
        if (key == QLatin1String("Type")) {
            entry.type = value;
        } else if (key == QLatin1String("Icon")) {
            entry.icon = value;
        } else if (key == QLatin1String("Exec")) {
            entry.exec = value;
        } else if (key == QLatin1String("TryExec")) {
            entry.tryExec = value;
        } else if (key == QLatin1String("StartupWMClass")) {
            entry.startupWMClass = value;
        } else if (key == QLatin1String("NoDisplay")) {
            entry.noDisplay = isTrue(value);
        } else if (key == QLatin1String("Hidden")) {
            entry.hidden = isTrue(value);
        } else if (key == QLatin1String("X-GNOME-Autostart-enabled")) {
            // The reverse of isTrue(): anything except the exact word "false" leaves autostart on.
            entry.autostartEnabled = value != QLatin1String("false");
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::load(const QString &path, const QStringList &languages)
{
    std::optional<QByteArray> text;
    try {
        text = readRegularFileHead(path, maxFileSize);
    } catch (const SystemError &) {
        return std::nullopt;
    }
    // A text over the limit is rejected as a whole instead of being parsed cut short.
    if (!text || text->size() > maxFileSize) {
        return std::nullopt;
    }
    return parse(*text, languages);
}

QStringList DesktopEntry::systemLanguages()
{
    // The first variable that isn't empty decides alone, even if it yields no languages: LC_ALL=C
    // with LANG=de_DE gives an empty list, and so the plain Name.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty()) {
            return languagesFor(locale);
        }
    }
    return {};
}

QStringList DesktopEntry::languagesFor(const QString &locale)
{
    QString rest = locale;
    QString modifier;
    // Parts are cut off from the right: de_DE.UTF-8@euro loses "euro", then "UTF-8", and is then
    // split into "de" and "DE". The result is de_DE@euro, de_DE, de@euro, de.
    if (const qsizetype at = rest.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = rest.sliced(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(QLatin1Char('.')); dot >= 0) {
        rest.truncate(dot);
    }
    QString lang = rest;
    QString country;
    if (const qsizetype underscore = rest.indexOf(QLatin1Char('_')); underscore >= 0) {
        lang = rest.first(underscore);
        country = rest.sliced(underscore + 1);
    }
    // Tested after the encoding is gone, so that C.UTF-8 counts as C too.
    if (lang.isEmpty() || lang == QLatin1String("C") || lang == QLatin1String("POSIX")) {
        return {};
    }
    QStringList result;
    if (!country.isEmpty() && !modifier.isEmpty()) {
        result << lang + QLatin1Char('_') + country + QLatin1Char('@') + modifier;
    }
    if (!country.isEmpty()) {
        result << lang + QLatin1Char('_') + country;
    }
    if (!modifier.isEmpty()) {
        result << lang + QLatin1Char('@') + modifier;
    }
    result << lang;
    return result;
}

QString DesktopEntry::unescapeValue(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A lone backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += QLatin1Char('\\');
            out += next;
            break;
        }
    }
    return out;
}

std::optional<QStringList> DesktopEntry::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    // Whether the current argument consisted of a field code only (then it is dropped, not left empty).
    bool onlyFieldCodes = true;
    // Ends the current argument, if there is one. A bare %u is dropped, while "" is kept as an
    // empty argument because its quote clears onlyFieldCodes. Runs of blanks add nothing, as
    // inArgument is already false after the first.
    auto finish = [&] {
        if (inArgument && !(onlyFieldCodes && current.isEmpty())) {
            arguments << current;
        }
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // The closing quote ends the quoting but not the argument: a"b c"d becomes the
                // single argument ab cd.
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                // A backslash before any other character falls through to here and stays in the
                // text.
                current += c;
            }
            onlyFieldCodes = false;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            finish();
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
            onlyFieldCodes = false;
            continue;
        }
        // --url=%u leaves --url=, and 100%% becomes 100%. A percent sign at the very end has no
        // code after it and is taken literally.
        if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                onlyFieldCodes = false;
            }
            // Every other field code expands to nothing here: we only need the program and fixed arguments.
            continue;
        }
        current += c;
        onlyFieldCodes = false;
    }
    if (quoted) {
        return std::nullopt;
    }
    finish();
    return arguments;
}

bool DesktopEntry::isVisibleApplication() const
{
    if (type != QLatin1String("Application") || noDisplay || hidden) {
        return false;
    }
    // Looked up last, since it touches the file system and the flags above are cheaper to test.
    return tryExec.isEmpty() || executableExists(tryExec);
}

QString DesktopEntry::program() const
{
    const std::optional<QStringList> arguments = splitExec(exec);
    if (!arguments || arguments->isEmpty()) {
        return {};
    }
    qsizetype index = 0;
    // Compares the base name, so /usr/bin/env matches too. For "/usr/bin/env A=1 B=2 firefox %u"
    // the index moves past both assignments to 3, which is firefox. If only assignments follow,
    // the result is empty.
    if (QFileInfo(arguments->at(0)).fileName() == QLatin1String("env")) {
        index = 1;
        while (index < arguments->size() && arguments->at(index).contains(QLatin1Char('='))) {
            ++index;
        }
    }
    if (index >= arguments->size()) {
        return {};
    }
    return arguments->at(index);
}

QString DesktopEntry::executableName() const
{
    return QFileInfo(program()).fileName();
}

bool DesktopEntry::startsAtLogin() const
{
    // noDisplay isn't tested here, unlike in isVisibleApplication(): an entry hidden from menus
    // can still start at login.
    if (type != QLatin1String("Application") || hidden || !autostartEnabled) {
        return false;
    }
    // A missing or malformed Exec makes program() empty, which executableExists() reports as not
    // found, so such an entry doesn't start.
    return (tryExec.isEmpty() || executableExists(tryExec)) && executableExists(program());
}
