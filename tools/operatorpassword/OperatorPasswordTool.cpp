#include "tools/operatorpassword/OperatorPasswordTool.h"

#include "core/OperatorPassword.h"

#include <charconv>
#include <istream>
#include <ostream>

namespace {

const char* const kUsage =
    "usage: operatorpassword [--iterations N] < password-file\n"
    "       operatorpassword --help\n"
    "Reads the new operator password from the first line of the input and prints the line\n"
    "  OperatorPassword=<digest>\n"
    "for the [GENERAL] section of the parameter file. Letters (any case), digits and spaces only,\n"
    "at most 256 of them; N from 1000 to 1000000 (default 20000).\n";

// Longer than anyone types into the password dialog; input beyond it is not read.
constexpr std::size_t MaxPasswordLength = 256;

// The first line of the input without its line end; false when it is longer than
// MaxPasswordLength (the rest is then left unread, so endless input ends the read too).
bool ReadFirstLine(std::istream& in, std::string& line) {
    line.clear();
    char c;
    // One character more for the CR of a CR LF line end.
    while (line.size() <= MaxPasswordLength && in.get(c) && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() <= MaxPasswordLength;
}

bool Typeable(const std::string& password) {
    for (const char c : password)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
    return true;
}

} // namespace

int RunOperatorPasswordTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err) {
    int iterations = 20000;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
        if (arg != "--iterations") {
            err << "operatorpassword: unknown argument \"" << arg << "\" (see --help)\n";
            return 2;
        }
        if (i + 1 == args.size()) {
            err << "operatorpassword: --iterations needs a number from 1000 to 1000000\n";
            return 2;
        }
        const std::string& text = args[++i];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), iterations);
        if (error != std::errc() || end != text.data() + text.size() || iterations < 1000 || iterations > 1000000) {
            err << "operatorpassword: --iterations needs a number from 1000 to 1000000, not \"" << text << "\"\n";
            return 2;
        }
    }
    std::string password;
    if (!ReadFirstLine(in, password)) {
        err << "operatorpassword: the first line of the input is longer than " << MaxPasswordLength
            << " characters, too long for a password\n";
        return 1;
    }
    if (password.empty()) {
        err << "operatorpassword: no password on the first line of the input\n";
        return 1;
    }
    if (!Typeable(password)) {
        err << "operatorpassword: the password dialog takes letters, digits and spaces only\n";
        return 1;
    }
    out << "OperatorPassword=" << OperatorPasswordDigest(password, std::string(), iterations) << "\n";
    return 0;
}
