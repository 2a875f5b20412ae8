/*
 * Makes and checks operator-password digests. Pbkdf2HmacSha256 derives the key with Qt's
 * HMAC-SHA256. OperatorPasswordDigest upper-cases the password and joins scheme, iterations, salt
 * and key with '$'. OperatorPasswordMatches splits that text, validates it and recomputes the key
 * with the same upper-casing.
 */
#include "core/OperatorPassword.h"

#include "core/ParseQuickTypes.h"

#include <QByteArray>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cstdint>

namespace {

const char* const kScheme = "PBKDF2-SHA256";
constexpr int kKeyLength = 32;
// A digest asking for more work than this would stall the dialog for minutes; it counts as damaged.
constexpr long long kMaxIterations = 10'000'000;

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

bool SameBytes(const QByteArray& a, const QByteArray& b) {
    // Every byte is visited with no early exit, so the time taken does not depend on where the
    // keys differ.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

std::string Pbkdf2HmacSha256(const std::string& password, const std::string& salt, int iterations, int length) {
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, Bytes(password));
    QByteArray key;
    // The 32-byte blocks are numbered from 1 and made until enough bytes exist. A length of 40
    // takes two blocks and keeps 40 of their 64 bytes.
    for (std::uint32_t block = 1; key.size() < length; ++block) {
        QByteArray index(4, '\0');
        // The block number goes in as four bytes, most significant first.
        for (int i = 0; i < 4; ++i) index[i] = static_cast<char>((block >> (24 - 8 * i)) & 0xFF);
        mac.reset();
        mac.addData(Bytes(salt));
        mac.addData(index);
        QByteArray u = mac.result();
        QByteArray t = u;
        // Each round feeds the last output back in and XORs it into t; one iteration leaves t as
        // the first output.
        for (int round = 1; round < iterations; ++round) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype i = 0; i < t.size(); ++i) t[i] = static_cast<char>(t[i] ^ u[i]);
        }
        key += t;
    }
    key.truncate(length);
    return key.toStdString();
}

std::string OperatorPasswordDigest(const std::string& password, const std::string& salt, int iterations) {
    std::string useSalt = salt;
    if (useSalt.empty()) {
        QByteArray random(16, '\0');
        for (char& c : random) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
        useSalt = random.toStdString();
    }
    const std::string key = Pbkdf2HmacSha256(UpperAscii(password), useSalt, iterations, kKeyLength);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Bytes(useSalt).toBase64().toStdString() +
           "$" + Bytes(key).toBase64().toStdString();
}

bool OperatorPasswordMatches(const std::string& typed, const std::string& digest) {
    const QList<QByteArray> parts = Bytes(digest).trimmed().split('$');
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    bool ok = false;
    const long long iterations = parts[1].toLongLong(&ok);
    // The range is checked before the cast to int, so a huge count cannot wrap into a small or
    // negative one.
    if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    // The derived length follows the stored key, so a digest with a 16-byte key is compared over
    // 16 bytes.
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() < 16 || key.decoded.size() > 64) return false;
    const std::string derived = Pbkdf2HmacSha256(UpperAscii(typed), salt.decoded.toStdString(),
                                                 static_cast<int>(iterations), static_cast<int>(key.decoded.size()));
    return SameBytes(Bytes(derived), key.decoded);
}

const char* DefaultOperatorPasswordDigest() {
    return "PBKDF2-SHA256$20000$LF8LieISm7Ug6yZL3VJuqw==$Y2i/Ka/5Jq7VlKV7uKWcMZ/rRN+jcBa5DHB23FLetk4=";
}
