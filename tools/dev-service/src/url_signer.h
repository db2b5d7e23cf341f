#pragma once
// Signs and checks presigned storage URLs with HMAC-SHA256 under a secret that
// lives only as long as the process: URLs from an earlier run no longer verify.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::devservice {

class UrlSigner {
public:
    UrlSigner(); // random secret

    // contentType: the value of the "Content-Type" query parameter, when the URL
    // carries one (it is then part of what is signed).
    std::string sign(const std::string& uploadId, std::int64_t expires,
                     const std::optional<std::string>& contentType) const;

    bool verify(const std::string& uploadId, std::int64_t expires,
                const std::optional<std::string>& contentType, const std::string& signature) const;

private:
    QByteArray m_secret;
};

} // namespace lumora::devservice
