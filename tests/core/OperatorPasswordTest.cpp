/*
 * Checks the operator-password helpers in two layers: the PBKDF2-HMAC-SHA256 key derivation
 * against fixed known answers, and the digest text built on it. The digest's prefix holds the
 * scheme name and the iteration count, followed by a salt and a key, with dollar signs between the
 * parts. Matching ignores letter case and tolerates blanks around the value. It refuses any digest
 * whose parts are missing, out of range or unreadable, and it refuses the password written in
 * clear.
 */
#include "core/OperatorPassword.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns raw key bytes into lower-case hex so a mismatch prints as readable text; the size is cast
// to qsizetype because QByteArray takes a signed length.
std::string Hex(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex().toStdString();
}

TEST(OperatorPassword, Pbkdf2MatchesPublishedVectors) {
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        int length;
        const char* hex;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // Two blocks, the second cut short.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    // The cases vary iterations (1, 2 and 4096) and output length: 32 bytes fill one hash block,
    // while 40 and 64 bytes need a second block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(Hex(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length)), c.hex);
    }
}

TEST(OperatorPassword, DigestIgnoresCaseAndHidesThePassword) {
    const std::string digest = OperatorPasswordDigest("Chuck", std::string(), 1000);
    // The typed word must not appear in the digest in either case, while the prefix repeats the
    // 1000 iterations passed in.
    EXPECT_EQ(digest.find("CHUCK"), std::string::npos);
    EXPECT_EQ(digest.find("Chuck"), std::string::npos);
    EXPECT_EQ(digest.rfind("PBKDF2-SHA256$1000$", 0), 0u);
    EXPECT_TRUE(OperatorPasswordMatches("chuck", digest));
    EXPECT_TRUE(OperatorPasswordMatches("CHUCK", digest));
    // Only the whole word matches: one letter short, one letter extra or nothing typed all fail.
    EXPECT_FALSE(OperatorPasswordMatches("chuc", digest));
    EXPECT_FALSE(OperatorPasswordMatches("chuckk", digest));
    EXPECT_FALSE(OperatorPasswordMatches("", digest));
    // A fresh salt each time: the same password never gives the same text twice.
    EXPECT_NE(OperatorPasswordDigest("Chuck", std::string(), 1000), digest);
}

TEST(OperatorPassword, TheDefaultIsTheOldWord) {
    // The default digest accepts the word in any letter case but refuses a trailing blank, a
    // shorter word and other text.
    for (const char* typed : {"vexul", "VEXUL", "VeXuL"})
        EXPECT_TRUE(OperatorPasswordMatches(typed, DefaultOperatorPasswordDigest())) << typed;
    for (const char* typed : {"", "vexu", "vexul ", "ZOKM"})
        EXPECT_FALSE(OperatorPasswordMatches(typed, DefaultOperatorPasswordDigest())) << typed;
}

TEST(OperatorPassword, DamagedDigestsMatchNothing) {
    // A fixed salt makes the digest predictable, so its prefix can be checked exactly and each
    // damaged form below is this good digest with one part changed; the key is everything after
    // the last dollar sign.
    const std::string good = OperatorPasswordDigest("abc", "0123456789abcdef", 10);
    ASSERT_EQ(good.rfind("PBKDF2-SHA256$10$MDEyMzQ1Njc4OWFiY2RlZg==$", 0), 0u);
    const std::string key = good.substr(good.rfind('$') + 1);
    // An editor may leave blanks or a line end around the value.
    EXPECT_TRUE(OperatorPasswordMatches("abc", " " + good + "\r\n"));
    const std::string salt = "$MDEyMzQ1Njc4OWFiY2RlZg==$";
    const std::vector<std::string> damaged = {
        "",
        "abc", // the password itself, written in clear
        "SHA1$10" + salt + key,
        "PBKDF2-SHA256$0" + salt + key,
        "PBKDF2-SHA256$-5" + salt + key,
        "PBKDF2-SHA256$99999999999" + salt + key, // would stall the dialog for hours
        "PBKDF2-SHA256$ten" + salt + key,
        "PBKDF2-SHA256$10$$" + key,
        "PBKDF2-SHA256$10$not*base64$" + key,
        "PBKDF2-SHA256$10" + salt + "c2hvcnQ=", // a key too short to mean anything
        "PBKDF2-SHA256$10" + salt + key + "$extra",
    };
    // None of the damaged digests may match, not even with the right password, so a broken stored
    // value can never let a guess through.
    for (const std::string& digest : damaged) EXPECT_FALSE(OperatorPasswordMatches("abc", digest)) << digest;
}

} // namespace
