/*
 * Builds and reads the blank-separated text lines of the controller protocol. TLineWriter appends
 * each item after one blank, using the locale-free NumText conversions. TLineReader steps through
 * a string_view it does not own, so the line must outlive the reader. ParseAnswer, OkAnswer and
 * ErrAnswer sit on these two, and TakeLine cuts received bytes into lines.
 */
#include "platform/wire/ControllerWire.h"

#include "platform/wire/NumText.h"

namespace wire {

// Doubles go through FloatToText, so 0.1 goes out as "0.1" and reads back to the same double.
TLineWriter& TLineWriter::Add(double value) { return Add(std::string_view(FloatToText(value))); }
TLineWriter& TLineWriter::Add(int value) { return Add(static_cast<long long>(value)); }
TLineWriter& TLineWriter::Add(long long value) { return Add(std::string_view(IntToText(value))); }

TLineWriter& TLineWriter::Add(std::string_view word) {
    text_ += ' ';
    text_ += word;
    return *this;
}

TLineWriter& TLineWriter::Tail(std::string_view text) {
    // A line end inside the text would split the request; the service never sees one.
    text_ += ' ';
    // CR and LF become blanks, so "A\nB" goes out as "A B" on one line.
    for (char c : text) text_ += (c == '\n' || c == '\r') ? ' ' : c;
    return *this;
}

// Runs of blanks are skipped, so "OK  1" still gives two words; only blanks separate, and a tab
// stays inside a word.
bool TLineReader::Word(std::string_view& word) {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    auto end = rest_.find(' ');
    word = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    return true;
}

bool TLineReader::Number(double& value) {
    std::string_view word;
    return Word(word) && TryTextToFloat(word, value);
}

bool TLineReader::Int(int& value) {
    std::string_view word;
    return Word(word) && TryTextToInt(word, value);
}

std::string_view TLineReader::Tail() const {
    std::string_view tail = rest_;
    // Removes one blank only; any further blanks belong to the tail.
    if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    return tail;
}

bool TLineReader::AtEnd() const { return rest_.find_first_not_of(' ') == std::string_view::npos; }

// values is cleared first, so it is empty after any failure. For example, "OK 1 2.5" gives {1,
// 2.5}, a bare "ERR" gives "refused", and "OK 1 x" fails on x.
bool ParseAnswer(std::string_view line, std::vector<double>& values, std::string& error) {
    values.clear();
    TLineReader reader(line);
    std::string_view word;
    if (!reader.Word(word)) {
        error = "empty answer";
        return false;
    }
    if (word == Err) {
        error = std::string(reader.Tail());
        if (error.empty()) error = "refused";
        return false;
    }
    if (word != Ok) {
        error = "unreadable answer: " + std::string(line.substr(0, 80));
        return false;
    }
    while (!reader.AtEnd()) {
        double value = 0;
        if (!reader.Number(value)) {
            error = "unreadable value in answer: " + std::string(line.substr(0, 80));
            return false;
        }
        values.push_back(value);
    }
    return true;
}

std::string OkAnswer(const std::vector<double>& values) {
    TLineWriter writer(Ok);
    for (double v : values) writer.Add(v);
    return writer.Text();
}

std::string ErrAnswer(std::string_view text) { return TLineWriter(Err).Tail(text).Text(); }

// A CR is removed only directly before the LF. For example, pending "OK\r\nOK 1" yields "OK" and
// keeps "OK 1" until its LF arrives.
bool TakeLine(std::string& pending, std::string& line) {
    const auto lf = pending.find('\n');
    if (lf == std::string::npos) return false;
    line = pending.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending.erase(0, lf + 1);
    return true;
}

} // namespace wire
