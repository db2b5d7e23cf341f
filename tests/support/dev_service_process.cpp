/*
 * Runs the service as a child process and learns its port through a file. start() asks for port 0,
 * so the system picks a free one, then polls the port file until it holds a positive number, the
 * process exits or the deadline passes. baseUrl() combines that port with the scheme start()
 * noted. Data and request log lie in the object's temporary folder, so they outlast stop() and a
 * later start() is given the same paths.
 */
#include "dev_service_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <signal.h>

namespace lumora::test {

DevServiceProcess::DevServiceProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

DevServiceProcess::~DevServiceProcess()
{
    stop();
}

bool DevServiceProcess::start(const QStringList& extraArgs, bool tls)
{
    m_tls = tls;
    const QString portFile = m_dir.filePath("port");
    // A file left by an earlier start() would be read at once and give the old port before the new
    // process wrote its own.
    QFile::remove(portFile);
    QStringList args{"--port", "0", "--bind", "127.0.0.1", "--data", dataDir(), "--print-port-file",
                     portFile, "--request-log", requestLogPath(), "--quiet"};
    args += extraArgs;
    m_process.start(QStringLiteral(LUMORA_DEV_SERVICE_PATH), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = "cannot start " + QStringLiteral(LUMORA_DEV_SERVICE_PATH) + ": " + m_process.errorString();
        return false;
    }
    // Sanitizer builds start slowly; the port file appears once the socket listens.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            // The file can exist before its number is written: toInt() then gives 0 and the loop
            // tries again.
            m_port = file.readAll().trimmed().toInt();
            if (m_port > 0) {
                return true;
            }
        }
        if (m_process.state() == QProcess::NotRunning) {
            m_error = "the service exited: " + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    m_error = "the service did not report its port";
    return false;
}

void DevServiceProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void DevServiceProcess::sendSignal(int signal)
{
    if (m_process.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
    }
}

QUrl DevServiceProcess::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port));
}

QByteArray DevServiceProcess::output()
{
    return m_process.readAll();
}

} // namespace lumora::test
