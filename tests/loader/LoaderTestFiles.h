#pragma once
// A temporary folder of small fixture files for the loader's file tests, removed with its contents.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TTestFolder {
public:
    TTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ldfiles_XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_Folder = pattern;
    }
    ~TTestFolder() {
        std::error_code ignored;
        if (!m_Folder.empty()) std::filesystem::remove_all(m_Folder, ignored);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    const std::string& Folder() const { return m_Folder; }
    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }

    // Writes the bytes as they stand (no line-end translation); returns the path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Folder))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_Folder;
};

// The text with every LF turned into CR LF (fixtures are written with LF in the source).
inline std::string WithCrLf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

// The project fixtures of both forms and the worked example of a table file.
inline const std::string kPrjFixture = "[Programs]\n"
                                       "Program00=main\n"
                                       "Program01=homing\n"
                                       "Program03=lost\n"
                                       "[ProgramType]\n"
                                       "MAIN=0\n"
                                       "Homing=12abc\n"
                                       "[AutoRun]\n"
                                       "main=3\n"
                                       "[ProgramCRC]\n"
                                       "MAIN=7409\n"
                                       "[Controller]\n"
                                       "Run=eprom\n";

inline const std::string kXmlFixture =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Project Version=\"1\">\n"
    "  <Items>\n"
    "    <Item Name=\"MAIN\" Type=\"basic\" Storage=\"internalStorage\" Autorun=\"3\" />\n"
    "    <Item Name=\"HOMING\" Type=\"Basic\" Autorun=\"0\"/>\n"
    "    <Item name=\"AUX\" TYPE=\"BASIC\"></Item>\n"
    "    <Notes><Item Name=\"INNER\" Type=\"basic\"/></Notes>\n"
    "    <Other/>\n"
    "    <Item Type=\"basic\"/>\n"
    "  </Items>\n"
    "</Project>\n";

inline const std::string kTableFixture = "100: 1.5, 2, -0.25\n103; 7, 8.125\n";
