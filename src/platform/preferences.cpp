#include "platform/preferences.h"

#include "platform/error.h"
#include "platform/identifiers.h"

#include <QFileInfo>
#include <QSettings>

namespace lumora {

QSettingsPreferences::QSettingsPreferences()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, ids::kOrganization,
                                            ids::kApplicationName))
{
}

QSettingsPreferences::QSettingsPreferences(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

QSettingsPreferences::~QSettingsPreferences() = default;

QString QSettingsPreferences::filePath() const
{
    return settings_->fileName();
}

void QSettingsPreferences::checkReadable() const
{
    if (settings_->status() == QSettings::FormatError) {
        throw PreferencesError(
            QStringLiteral("The preferences file '%1' cannot be read: it is not a valid settings file.")
                .arg(settings_->fileName()));
    }
}

void QSettingsPreferences::prepareWrite()
{
    checkReadable();
    if (!writeFailed_) {
        return;
    }
    // QSettings reports its first error for good: without a fresh one, no write would
    // succeed again in this run, even once the file is writable again. It is made
    // only now, as one made while the file is still unwritable starts out failed.
    const QString fileName = settings_->fileName();
    const QSettings::Format format = settings_->format();
    settings_.reset();
    settings_ = std::make_unique<QSettings>(fileName, format);
    writeFailed_ = false;
}

void QSettingsPreferences::commit(const QString& what)
{
    settings_->sync();
    switch (settings_->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        writeFailed_ = true;
        throw PreferencesError(QStringLiteral("Could not save %1: the preferences file '%2' cannot be written.")
                                   .arg(what, settings_->fileName()));
    case QSettings::FormatError:
        throw PreferencesError(
            QStringLiteral("Could not save %1: the preferences file '%2' is not a valid settings file.")
                .arg(what, settings_->fileName()));
    }
}

bool QSettingsPreferences::contains(const QString& key) const
{
    checkReadable();
    return settings_->contains(key);
}

std::optional<QString> QSettingsPreferences::text(const QString& key) const
{
    checkReadable();
    const QVariant value = settings_->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> QSettingsPreferences::boolean(const QString& key) const
{
    checkReadable();
    const QVariant value = settings_->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // After a restart QSettings hands every INI value back as text.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    return std::nullopt;
}

void QSettingsPreferences::setText(const QString& key, const QString& value)
{
    prepareWrite();
    settings_->setValue(key, value);
    commit(key);
}

void QSettingsPreferences::setBoolean(const QString& key, bool value)
{
    prepareWrite();
    settings_->setValue(key, value);
    commit(key);
}

void QSettingsPreferences::remove(const QString& key)
{
    prepareWrite();
    settings_->remove(key);
    commit(key);
}

} // namespace lumora
