#pragma once
// Runs the built lumora-dev-service on a free loopback port with a temporary
// data folder, for tests that need the real service.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace lumora::test {

class DevServiceProcess {
public:
    DevServiceProcess();
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    // Starts the service with `extraArgs` and waits until it listens; false (with
    // errorText()) when it did not come up.
    bool start(const QStringList& extraArgs = {}, bool tls = false);
    void stop();
    // Sends `signal` to the running service (SIGUSR1 refuses connections, SIGUSR2
    // accepts them again).
    void sendSignal(int signal);

    int port() const { return m_port; }
    QUrl baseUrl() const; // http(s)://127.0.0.1:<port>
    QString dataDir() const { return m_dir.filePath("data"); }
    QString workDir() const { return m_dir.path(); }
    QString requestLogPath() const { return m_dir.filePath("requests.log"); }
    QString errorText() const { return m_error; }
    QByteArray output(); // standard output and error so far

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
    QString m_error;
};

} // namespace lumora::test
