#pragma once
// What the operating system (or a system service) said when an operation failed: the
// operation, the path or name it concerned and the system's own code (errno, or the
// service's error code), with the system's words for the console. The platform layer
// names no failure of the application; the core turns these into an AppError.

#include <QByteArray>
#include <QString>

#include <exception>

namespace lumora {

class SystemError : public std::exception {
public:
    // `text`: one English line for the console (never shown in the window).
    SystemError(QString operation, QString path, int code, QString text);

    const QString& operation() const noexcept { return operation_; }
    const QString& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }
    const QString& text() const noexcept { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString operation_;
    QString path_;
    int code_;
    QString text_;
    QByteArray utf8_;
};

// A failure of the file system (listing a folder, reading a status, opening a file):
// `code` is errno, or 0 with notAPlainFile() for a folder, device or pipe where a
// plain file was expected.
class FileSystemError : public SystemError {
public:
    // The failure of `operation` on `path` from an errno value.
    static FileSystemError fromErrno(const QString& operation, const QString& path, int errorNumber);
    // `path` is there but is no plain file.
    static FileSystemError notPlainFile(const QString& operation, const QString& path);

    bool notAPlainFile() const noexcept { return notAPlainFile_; }
    bool isAccessDenied() const noexcept;

private:
    FileSystemError(const QString& operation, const QString& path, int errorNumber, QString text, bool notAPlainFile);
    bool notAPlainFile_;
};

// The key-value preferences store could not read or write its file (`path`).
class PreferencesError : public SystemError {
public:
    enum class Problem { notASettingsFile, notWritable };
    PreferencesError(Problem problem, const QString& operation, const QString& path);
    Problem problem() const noexcept { return problem_; }

private:
    Problem problem_;
};

// The protected secret store refused an operation on entry `path`; `code` is its error
// code, `reason()` its own words.
class SecretStoreError : public SystemError {
public:
    SecretStoreError(const QString& operation, const QString& entry, int code, QString reason);
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

} // namespace lumora
