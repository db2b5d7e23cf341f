/*
 * Builds the text that identifies one version of one file, and turns path bytes into a QString
 * without losing any. The byte overload decodes its path through losslessName, which walks it with
 * validSequence, then joins the parts in the QString overload.
 */
#include "core/scanner/scan_candidate.h"

namespace lumora {

QString makeFingerprint(const QString& path, std::int64_t sizeBytes, std::int64_t modifiedMs)
{
    return path + QLatin1Char('|') + QString::number(sizeBytes) + QLatin1Char('|') + QString::number(modifiedMs);
}

QString makeFingerprint(const QByteArray& nativePath, std::int64_t sizeBytes, std::int64_t modifiedMs)
{
    return makeFingerprint(losslessName(nativePath), sizeBytes, modifiedMs);
}

namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogates, at
// most U+10FFFF), or 0 when there is none.
qsizetype validSequence(const QByteArray& bytes, qsizetype at, char32_t& codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms of values below 0x80, and F5 upwards would exceed
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A name cut off inside a sequence stops here, before the loop reads past its end.
    if (at + length > bytes.size()) {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The bit patterns alone admit E0 80 AF (0x2F, below 0x800) and ED A0 80 (0xD800, a
    // surrogate).
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

} // namespace

QString losslessName(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const qsizetype length = validSequence(bytes, at, codePoint);
        if (length == 0) {
            // Consumes one byte only, so decoding resumes at the next: E2 41 gives U+DCE2, then
            // "A".
            text.append(QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
        const char32_t units[1] = {codePoint};
        text.append(QString::fromUcs4(units, 1));
        at += length;
    }
    return text;
}

} // namespace lumora
