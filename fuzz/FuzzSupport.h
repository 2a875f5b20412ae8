#pragma once
// Shared pieces of the fuzz targets: the input handed over as a file (the way the program meets
// it), and an operator service that answers every question at once and keeps nothing between
// inputs, so a message box shown for bad input neither blocks nor grows the memory run after run.

#include "platform/ui/UiService.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// A file of a fixed name in a folder of this process (on tmpfs where there is one), rewritten for
// every input. The folder goes when the target ends normally.
class TInputFile {
public:
    explicit TInputFile(const std::string& name);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // Writes the bytes and gives the file's path.
    const std::string& Write(const uint8_t* data, size_t size);
    const std::string& Write(std::string_view bytes) {
        return Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    const std::string& Path() const { return path_; }
    // The folder of the file, for companion files.
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

// The folder every input file of this process lives in (created on first use).
const std::string& InputFolder();

// Puts in an operator service that answers at once (OK, yes, dialogs cancelled) and forgets what
// the previous input showed; call it at the start of every input.
void UseQuietUi();

// Splits the input at the first occurrence of Separator: the part before it and the rest (empty
// rest when there is none). Lets one input carry two texts, such as a request and its settings.
std::pair<std::string_view, std::string_view> SplitAt(std::string_view bytes, std::string_view separator);

} // namespace fuzz
