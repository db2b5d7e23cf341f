#include "url_signer.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace lumora::devservice {

UrlSigner::UrlSigner()
{
    m_secret.resize(32);
    QRandomGenerator::system()->generate(m_secret.begin(), m_secret.end());
}

std::string UrlSigner::sign(const std::string& uploadId, std::int64_t expires,
                            const std::optional<std::string>& contentType) const
{
    // "-" and "+" mark whether a content type is signed, so an empty signed type
    // and an absent one differ.
    const std::string canonical = "PUT\n/storage/" + uploadId + "\n" + std::to_string(expires)
                                  + "\n" + (contentType ? "+" + *contentType : std::string("-"));
    const auto mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(canonical), m_secret, QCryptographicHash::Sha256);
    return mac.toHex().toStdString();
}

bool UrlSigner::verify(const std::string& uploadId, std::int64_t expires,
                       const std::optional<std::string>& contentType,
                       const std::string& signature) const
{
    const auto expected = sign(uploadId, expires, contentType);
    if (expected.size() != signature.size()) {
        return false;
    }
    unsigned char diff = 0; // constant time: no early exit on the first differing byte
    for (std::size_t i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ signature[i]);
    }
    return diff == 0;
}

} // namespace lumora::devservice
