#pragma once
// Looking at a watching controller and at the local service from a test: the queue
// item of a file, the end of the scanner's first poll, and what the service confirmed.

#include "app/app_controller.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace lumora::test {

// The controller's recent item of the file named `fileName`, if it has one.
std::optional<UploadQueueItem> itemNamed(const AppController& controller, const QString& fileName);

// Waits until the controller's scanner has ended its first poll: a file dropped before
// counts as there already. False when it did not within `timeout`.
bool waitForBaseline(const AppController& controller, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What the local service at `baseUrl` recorded of the uploads it received, in arrival
// order (its /_dev/uploads list); empty when it did not answer.
QJsonArray serviceUploads(const QUrl& baseUrl);

// The confirmed ones of those: file name and the SHA-256 (hex) of the bytes that arrived.
QList<std::pair<QString, QByteArray>> confirmedUploads(const QUrl& baseUrl);

} // namespace lumora::test
