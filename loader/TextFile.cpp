/*
 * Reads and writes the loader's text and program files. Reads go through the bounded regular-file
 * readers with a size limit per kind of file, and RefusalOf turns their result into a
 * TFileRefusal. Content is split into lines by GetTextLineSpans and joined again with CR LF.
 * Writes go whole through the atomic writer.
 */
#include "loader/TextFile.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "platform/fileio/AtomicFile.h"

std::vector<TTextLineSpan> GetTextLineSpans(const std::string& text) {
    std::vector<TTextLineSpan> spans;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The i > start test keeps the look-back from reaching the previous line's LF or reading
        // before the text. Example: "a\r\nb\rc" gives the spans {0,1,3} and {3,6,6}, and the lone
        // CR stays in the second line.
        if (text[i] != '\n') {
            ++i;
            continue;
        }
        // One CR right before the LF belongs to the line end; any other CR is part of the line.
        const std::size_t end = (i > start && text[i - 1] == '\r') ? i - 1 : i;
        ++i;
        spans.push_back({start, end, i});
        start = i;
    }
    if (start < text.size()) spans.push_back({start, text.size(), text.size()});
    return spans;
}

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const TTextLineSpan& span : GetTextLineSpans(text))
        lines.push_back(text.substr(span.start, span.end - span.start));
    return lines;
}

TFileRefusal RefusalOf(const fileio::TReadResult& result, const std::string& path, std::uint64_t maxBytes) {
    TFileRefusal why;
    // A successful result gives code 0 and an empty detail, so ReadTextFile's assignment also
    // clears an earlier refusal held in why.
    if (result) return why;
    if (result.Status == fileio::TReadStatus::Missing) {
        why.code = ErrFileDoesNotExist;
        why.detail = path;
    } else {
        why.code = ErrOpeningFile;
        why.detail = fileio::ReadFailureText(result, path, maxBytes);
    }
    return why;
}

bool ReadTextFile(const std::string& path, std::string& content, TFileRefusal* why) {
    const fileio::TReadResult result = fileio::ReadRegularFile(path, MaxLoaderTextFileBytes, content);
    if (why) *why = RefusalOf(result, path, MaxLoaderTextFileBytes);
    return static_cast<bool>(result);
}

bool CheckTextFile(const std::string& path, TFileRefusal& why) {
    const fileio::TReadResult result = fileio::CheckRegularFile(path, MaxLoaderTextFileBytes);
    why = RefusalOf(result, path, MaxLoaderTextFileBytes);
    return static_cast<bool>(result);
}

bool ReadProgramBytes(const std::string& path, std::string& bytes, TFileRefusal& why) {
    const fileio::TReadResult result = fileio::ReadRegularFile(path, MaxControllerProgramBytes, bytes);
    why = RefusalOf(result, path, MaxControllerProgramBytes);
    return static_cast<bool>(result);
}

bool CheckProgramFile(const std::string& path, TFileRefusal& why) {
    const fileio::TReadResult result = fileio::CheckRegularFile(path, MaxControllerProgramBytes);
    why = RefusalOf(result, path, MaxControllerProgramBytes);
    return static_cast<bool>(result);
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
    std::string content;
    // Lines are replaced by the split of whatever content holds, also when the read failed; only
    // the returned flag tells whether the file was read.
    const bool ok = ReadTextFile(path, content);
    lines = SplitTextLines(content);
    return ok;
}

std::string JoinTextLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool ReplaceFileContent(const std::string& linkOrPath, const std::string& content) {
    // A link stays a link: the writer replaces its target. The temporary file is written through
    // the descriptor that created it, never opened again by name: whoever may write to the folder
    // cannot slip a link in its place.
    fileio::TAtomicFileWriter writer;
    // Because of the && order, Write runs only after Open succeeded, and Commit, which puts the
    // new content in place, runs only after the whole content was written.
    return writer.Open(linkOrPath, 0644) && writer.Write(content.data(), content.size()) && writer.Commit();
}

std::string GetFolderOfPath(const std::string& path) {
    const auto separator = path.rfind(kPathSeparator);
    // Examples: "b" gives ".", "/b" gives "/", "/a/b" gives "/a", and "a/" gives "a" with the
    // trailing separator cut.
    if (separator == std::string::npos) return ".";
    if (separator == 0) return std::string(1, kPathSeparator);
    return path.substr(0, separator);
}

std::string TrimText(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    // Both loops stop where they meet, so an all-blank text gives an empty string.
    while (first < last && crt::IsSpace(text[first]))
        ++first;
    while (last > first && crt::IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
