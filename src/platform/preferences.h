#pragma once
// The key-value preferences store: texts and booleans, persistent per user.
// Reads of a missing key give nothing; a store that cannot be parsed or written
// fails with PreferencesError, never silently.

#include "platform/system_error.h"

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace lumora {

class Preferences {
public:
    virtual ~Preferences() = default;

    virtual bool contains(const QString& key) const = 0;
    virtual std::optional<QString> text(const QString& key) const = 0;
    // A stored value that is not a boolean ("yes", "1") reads as nothing.
    virtual std::optional<bool> boolean(const QString& key) const = 0;

    virtual void setText(const QString& key, const QString& value) = 0;
    virtual void setBoolean(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
};

// QSettings in its native format: an INI file under the user's config folder on Linux.
class QSettingsPreferences final : public Preferences {
public:
    // The user's store ("Lumora" / "lumora-folder-uploader").
    QSettingsPreferences();
    // A store in the given INI file (tests, tools).
    explicit QSettingsPreferences(const QString& iniFilePath);
    ~QSettingsPreferences() override;

    QString filePath() const;

    bool contains(const QString& key) const override;
    std::optional<QString> text(const QString& key) const override;
    std::optional<bool> boolean(const QString& key) const override;
    void setText(const QString& key, const QString& value) override;
    void setBoolean(const QString& key, bool value) override;
    void remove(const QString& key) override;

private:
    void checkReadable() const;
    void commit(const QString& what);

    // Renewed by the first use after a failed write (see commit()).
    mutable std::unique_ptr<QSettings> settings_;
    mutable bool broken_ = false;
};

} // namespace lumora
