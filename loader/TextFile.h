#pragma once
// Byte-exact text file access for the loader's own files (project files, INI files, table files):
// files are read whole as bytes and split into lines at LF, a CR right before it belonging to the
// line end; a lone CR is a character of its line, as text mode reads it. Lines are written with
// CR LF. Files are replaced through a temporary file in the same folder and a rename, so a
// failure half-way never leaves a half-written file behind.

#include "platform/fileio/BoundedFile.h"
#include "platform/wire/FastLoadWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest program file the loader sends to the controller or reads for a check: what the
// fast-load stream's 24-bit length field carries (16 MiB less one byte), for every program type,
// so that no road to the controller takes a file that another refuses.
constexpr std::uint64_t MaxControllerProgramBytes = fastload::MaxStreamFileBytes;
// Project, INI and table files are small settings files.
constexpr std::uint64_t MaxLoaderTextFileBytes = fileio::MaxSettingsFileBytes;

// Why a file was refused, as the last-error record takes it: code 1 "File does not exist" with the
// path, or code 2 "Error opening file" with the path and the reason (not a regular file, larger
// than the limit, which it names, and so on). Code 0: not refused.
struct TFileRefusal {
    int code = 0;
    std::string detail;
    explicit operator bool() const { return code != 0; }
};
TFileRefusal RefusalOf(const fileio::TReadResult& result, const std::string& path, std::uint64_t maxBytes);

// A program file whole, or why not (nothing read when it is too large or no regular file).
bool ReadProgramBytes(const std::string& path, std::string& bytes, TFileRefusal& why);
// The same checks without reading; never blocks on a named pipe.
bool CheckProgramFile(const std::string& path, TFileRefusal& why);

// Where a line lies in the text: its characters [start, end) and where the next line starts (the
// line end lies between end and next).
struct TTextLineSpan {
    std::size_t start;
    std::size_t end;
    std::size_t next;
};

// Every line of the text; a last line without a line end counts, a text that ends in a line end
// has no extra empty line.
std::vector<TTextLineSpan> GetTextLineSpans(const std::string& text);
std::vector<std::string> SplitTextLines(const std::string& text);

// The whole file; false when it cannot be read (missing, not a regular file, no access, larger
// than MaxLoaderTextFileBytes), with the reason in `why` when given.
bool ReadTextFile(const std::string& path, std::string& content, TFileRefusal* why = nullptr);
// The same checks without reading.
bool CheckTextFile(const std::string& path, TFileRefusal& why);
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Each line followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

// Replaces the file's content, or creates the file (0644 less the umask): the new content goes
// through the atomic writer (a temporary file created exclusively beside the file, synced and
// renamed over it). A link's target is replaced; an existing file keeps its permission bits. On
// failure the file is left as it was.
bool ReplaceFileContent(const std::string& path, const std::string& content);

// The folder part of a path ("." for a bare file name), without a trailing separator.
std::string GetFolderOfPath(const std::string& path);

// White space of the C locale trimmed from both ends.
std::string TrimText(const std::string& text);
