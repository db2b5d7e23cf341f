#pragma once
// The application's own failures. Every failure carries a readable text that is
// passed on unchanged until a caller decides what to show (an item's last error,
// the controller's error, the setup screen's error line).

#include <QByteArray>
#include <QString>

#include <exception>

namespace lumora {

class Error : public std::exception {
public:
    explicit Error(QString text);

    const QString& text() const noexcept { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    QByteArray utf8_;
};

// Failure of the key-value preferences store (a file that cannot be written or parsed).
class PreferencesError : public Error {
public:
    using Error::Error;
};

// Failure reported by the protected secret store itself (no keyring, locked, denied).
class SecretStoreError : public Error {
public:
    using Error::Error;
};

// The readable text of any failure. Unwraps exceptions that crossed a worker thread
// (QUnhandledException) so the original text is shown.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

} // namespace lumora
