// Controller answers as the operator program's controller controls read them (platform/wire): the
// bytes as the link receives them, in pieces, cut into lines, each line read as an answer. An answer
// that is taken reads back the same when written out again, and each of its numbers survives the
// trip through text; a refused one always says why.

#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool Same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

void CheckAnswer(const std::string& line) {
    // A line never holds its line end.
    if (line.find('\n') != std::string::npos) std::abort();
    std::vector<double> values;
    std::string error;
    if (!wire::ParseAnswer(line, values, error)) {
        if (error.empty()) std::abort();
        return;
    }
    const std::string written = wire::OkAnswer(values);
    std::vector<double> back;
    if (!wire::ParseAnswer(written, back, error) || !SameValues(back, values)) std::abort();
    if (wire::OkAnswer(back) != written) std::abort();
    for (const double value : values) {
        double again = 0;
        if (!TryTextToFloat(FloatToText(value), again) || !Same(again, value)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The link appends what each receive brings and takes every complete line; the first byte
    // chooses the piece size, so lines split at every place.
    const std::size_t piece = size == 0 ? 1 : 1 + static_cast<unsigned char>(bytes.front()) % 64;
    std::string pending, line;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        pending.append(bytes.substr(at, piece));
        while (wire::TakeLine(pending, line))
            CheckAnswer(line);
    }
    // What is left never made a line: the link waits for more or times out.
    if (pending.find('\n') != std::string::npos) std::abort();
    return 0;
}
