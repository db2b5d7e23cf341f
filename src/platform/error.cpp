/*
 * Builds the application's exceptions and extracts readable text from any exception, calling
 * itself again on what a worker thread's wrapper holds.
 */
#include "platform/error.h"

#include <QUnhandledException>

namespace lumora {

Error::Error(QString text)
    : text_(std::move(text))
    , utf8_(text_.toUtf8())
{
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->text();
    }
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(&error)) {
        // An empty wrapper falls through to its own what().
        if (wrapped->exception()) {
            return errorText(wrapped->exception());
        }
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so null gives an empty text.
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace lumora
