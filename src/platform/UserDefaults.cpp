/*
 * Keeps the preferences in a JSON object in memory and mirrors them to one file. The constructor
 * ties the timer and the application's quit signal to flush(), then loads the file; from there
 * setValue() cleans a value, marks the store dirty and starts the timer, and flush() writes the
 * whole object. Reads are answered from memory. m_dirty tells whether memory is ahead of the file,
 * and m_writable, cleared only while loading, makes flush() refuse to write.
 */
#include "UserDefaults.h"

#include "FileOperations.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

constexpr mode_t kFileMode = 0600;

// Returns value without non-finite numbers (removed from objects and arrays; a bare one becomes null).
QJsonValue finiteOnly(const QJsonValue &value, bool &dropped)
{
    if (value.isDouble()) {
        if (!std::isfinite(value.toDouble())) {
            dropped = true;
            return {QJsonValue::Null};
        }
        return value;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end();) {
            // A non-finite member is handled here, before the recursion, which would turn it into
            // null instead of removing it: {"a": 1, "b": NaN} becomes {"a": 1}.
            if (it->isDouble() && !std::isfinite(it->toDouble())) {
                dropped = true;
                it = object.erase(it);
                continue;
            }
            *it = finiteOnly(*it, dropped);
            ++it;
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const auto &element : value.toArray()) {
            // Leaving an element out moves the later ones up: [1, NaN, 3] becomes [1, 3].
            if (element.isDouble() && !std::isfinite(element.toDouble())) {
                dropped = true;
                continue;
            }
            array.append(finiteOnly(element, dropped));
        }
        return array;
    }
    return value;
}

} // namespace

UserDefaults::UserDefaults(QString path, std::chrono::milliseconds writeInterval, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_writeInterval(writeInterval)
{
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
    // Without an application object, only the timer, the destructor and direct calls flush.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    }
    load();
}

UserDefaults::~UserDefaults()
{
    flush();
}

QString UserDefaults::standardPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QLatin1String("/.config");
    }
    return base + QLatin1String("/brisvel/defaults.json");
}

std::optional<QJsonObject> UserDefaults::dictionary(const QString &key) const
{
    const QJsonValue stored = m_values.value(key);
    if (!stored.isObject()) {
        return std::nullopt;
    }
    return stored.toObject();
}

std::optional<QStringList> UserDefaults::stringArray(const QString &key) const
{
    const QJsonValue stored = m_values.value(key);
    if (!stored.isArray()) {
        return std::nullopt;
    }
    QStringList strings;
    for (const auto &element : stored.toArray()) {
        // One element of another kind rejects the whole array, so ["a", 1] gives none, while an
        // empty array gives an empty list.
        if (!element.isString()) {
            return std::nullopt;
        }
        strings.append(element.toString());
    }
    return strings;
}

void UserDefaults::setValue(const QString &key, const QJsonValue &value)
{
    bool dropped = false;
    QJsonValue clean = finiteOnly(value, dropped);
    if (dropped) {
        qCWarning(lcDefaults, "Dropped a non-finite number from \"%s\"", qUtf8Printable(key));
    }
    // An undefined value removes the key, as QJsonObject::insert() does with it.
    m_values.insert(key, clean);
    m_dirty = true;
    scheduleWrite();
}

void UserDefaults::scheduleWrite()
{
    // A running timer is left alone, since restarting it would put the write off for as long as
    // changes keep coming. With an interval of 250 ms, changes at 0 and 200 ms both go out at 250
    // ms.
    if (!m_writeTimer.isActive()) {
        m_writeTimer.start(m_writeInterval);
    }
}

bool UserDefaults::flush()
{
    m_writeTimer.stop();
    if (!m_dirty) {
        return true;
    }
    if (!m_writable) {
        // Said once: a slider drag would otherwise repeat it every interval.
        if (!m_refusalLogged) {
            m_refusalLogged = true;
            qCWarning(lcDefaults,
                      "Not writing %s: it holds unreadable preferences that could not be moved aside",
                      qUtf8Printable(m_path));
        }
        return false;
    }
    try {
        createDirectories(QFileInfo(m_path).path());
        writeFileAtomically(m_path, QJsonDocument(m_values).toJson(QJsonDocument::Indented), kFileMode);
    } catch (const std::exception &error) {
        qCWarning(lcDefaults, "Could not write %s: %s", qUtf8Printable(m_path), error.what());
        // m_dirty stays set and the timer stays stopped, so the next setValue() or flush() leads
        // to another try with the whole object.
        return false;
    }
    m_dirty = false;
    ++m_writeCount;
    return true;
}

void UserDefaults::load()
{
    std::optional<QByteArray> data;
    try {
        data = readRegularFileHead(m_path, maxFileSize);
    } catch (const SystemError &error) {
        // Unreadable, or not a file at all (a FIFO would block a plain read for ever): keep it as it is and
        // run on defaults in memory.
        m_writable = false;
        // The warning below already tells of the refusal, so flush() does not log it again.
        m_refusalLogged = true;
        QString reason = QString::fromStdString(error.what());
        // The log line names the path itself, so a leading path is cut from the reason; the 2
        // covers the colon and the space after it.
        if (reason.startsWith(m_path + QLatin1String(": "))) {
            reason.remove(0, m_path.size() + 2);
        }
        reason += QLatin1String("; running on defaults and saving no changes over it");
        qCWarning(lcDefaults, "Could not read %s: %s", qUtf8Printable(m_path), qUtf8Printable(reason));
        return;
    }
    // Nothing was read and nothing thrown: the store starts empty and stays writable, so the first
    // flush() with a change creates the file.
    if (!data) {
        return;
    }
    if (data->size() > maxFileSize) {
        moveAside(QStringLiteral("larger than %1 bytes").arg(maxFileSize));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError) {
        moveAside(error.errorString());
        return;
    }
    if (!document.isObject()) {
        moveAside(QStringLiteral("the top level is not an object"));
        return;
    }
    m_values = document.object();
}

void UserDefaults::moveAside(const QString &reason)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QLatin1String(".corrupt-") + stamp;
    // A second file set aside within the same second gets "-1", a third "-2". QFile::rename() does
    // not overwrite, so a taken name would make it fail and leave the store unwritable.
    for (int n = 1; QFileInfo::exists(aside); ++n) {
        aside = m_path + QLatin1String(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (QFile::rename(m_path, aside)) {
        qCWarning(lcDefaults, "Unreadable preferences (%s) moved to %s; starting with defaults",
                  qUtf8Printable(reason), qUtf8Printable(aside));
    } else {
        m_writable = false;
        qCWarning(lcDefaults,
                  "Unreadable preferences (%s) could not be moved aside from %s; starting with defaults",
                  qUtf8Printable(reason), qUtf8Printable(m_path));
    }
}
