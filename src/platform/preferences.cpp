#include "platform/preferences.h"

#include "platform/system_error.h"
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
    if (broken_) {
        const QString path = settings_->fileName();
        const QSettings::Format format = settings_->format();
        settings_.reset(); // first: instances of one file share what was read of it
        settings_ = std::make_unique<QSettings>(path, format);
        broken_ = false;
    }
    if (settings_->status() == QSettings::FormatError) {
        throw PreferencesError(PreferencesError::Problem::notASettingsFile, QStringLiteral("read the preferences"),
                               settings_->fileName());
    }
}

void QSettingsPreferences::commit(const QString& what)
{
    settings_->sync();
    PreferencesError::Problem problem = PreferencesError::Problem::notWritable;
    switch (settings_->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        problem = PreferencesError::Problem::notWritable;
        break;
    case QSettings::FormatError:
        problem = PreferencesError::Problem::notASettingsFile;
        break;
    }
    // QSettings keeps an error status for the rest of its life, so every later write
    // would fail too, even once the file can be written again: the next use starts
    // afresh from the file (not now, while the file still cannot be read). The next
    // save writes every value again.
    broken_ = true;
    throw PreferencesError(problem, QStringLiteral("save ") + what, settings_->fileName());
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
    checkReadable();
    settings_->setValue(key, value);
    commit(key);
}

void QSettingsPreferences::setBoolean(const QString& key, bool value)
{
    checkReadable();
    settings_->setValue(key, value);
    commit(key);
}

void QSettingsPreferences::remove(const QString& key)
{
    checkReadable();
    settings_->remove(key);
    commit(key);
}

} // namespace lumora
