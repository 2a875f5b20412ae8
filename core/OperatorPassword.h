#pragma once
// The operator password is never kept in clear: the parameter file (key "OperatorPassword" in
// "GENERAL") and the code hold a salted PBKDF2-HMAC-SHA256 digest of the upper-cased password,
// since the password dialog compares without regard to case. A digest reads
//   PBKDF2-SHA256$<iterations>$<salt, base64>$<derived key, base64>
// so a shop can choose its own salt and cost (tools/operatorpassword writes one).

#include <string>

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes of key from password and salt.
std::string Pbkdf2HmacSha256(const std::string& password, const std::string& salt, int iterations, int length);

// The digest text of a password (upper-cased first); an empty salt draws 16 random bytes.
std::string OperatorPasswordDigest(const std::string& password, const std::string& salt = std::string(),
                                   int iterations = 20000);

// Whether `typed` (upper-cased first) is the password behind `digest`. A digest that cannot be
// read matches nothing, so a damaged setting locks the editor instead of opening it.
bool OperatorPasswordMatches(const std::string& typed, const std::string& digest);

// The digest used when the parameter file names no operator password.
const char* DefaultOperatorPasswordDigest();
