#pragma once
// Shared pieces of the fuzz targets: a check that stops the run with the broken
// invariant (libFuzzer then keeps the input as a finding), and splitting one input
// into a header line and the rest.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumora::fuzz {

[[noreturn]] inline void fail(const char* invariant, const char* file, int line, const QString& detail = {})
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s %s\n", file, line, invariant, qPrintable(detail));
    std::abort();
}

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input up to its first newline, and everything after it (empty without one).
inline std::pair<QByteArray, QByteArray> splitFirstLine(const QByteArray& input)
{
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0) {
        return {input, {}};
    }
    return {input.left(newline), input.mid(newline + 1)};
}

// Whether `text` holds a C0 control character or DEL (CR and LF among them).
inline bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace lumora::fuzz

#define LUMORA_FUZZ_CHECK(condition, ...)                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::lumora::fuzz::fail(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__);                           \
        }                                                                                                              \
    } while (false)
