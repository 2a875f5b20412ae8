#pragma once
// Byte-exact text file access for the loader's own files (project files, INI files, table files):
// files are read whole as bytes and split into lines at LF, a CR right before it belonging to the
// line end; a lone CR is a character of its line, as text mode reads it. Lines are written with
// CR LF. Files are replaced through a temporary file in the same folder and a rename, so a
// failure half-way never leaves a half-written file behind.

#include <cstddef>
#include <string>
#include <vector>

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

// The whole file; false when it cannot be read (missing, not a regular file, no access).
bool ReadTextFile(const std::string& path, std::string& content);
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Each line followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

// Replaces the file's content, or creates the file: the new content goes into a temporary file
// created exclusively in the file's folder ("<prefix>XXXXXX"), is synced and renamed over the file.
// An existing file keeps its permission bits. On failure the file is left as it was.
bool ReplaceFileContent(const std::string& path, const std::string& content, const std::string& prefix);

// The folder part of a path ("." for a bare file name), without a trailing separator.
std::string GetFolderOfPath(const std::string& path);

// White space of the C locale trimmed from both ends.
std::string TrimText(const std::string& text);
