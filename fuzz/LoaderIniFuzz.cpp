// The loader's INI files: the bytes as an INI file, every section read from the file and through
// the section cache, numbered keys counted, then one value written and the file read again.

#include "fuzz/FuzzSupport.h"
#include "loader/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("project.ini");
    const std::string& path = file.Write(data, size);
    CIniFile ini(path.c_str());
    std::vector<std::string> sections;
    ini.GetSectionNames(sections);
    if (sections.size() > 64) sections.resize(64);
    sections.push_back("Programs");
    for (const std::string& section : sections) {
        std::vector<std::string> lines;
        ini.ReadSection(section.c_str(), lines, true);
        ini.CountNumberedKeys(section.c_str(), "Program");
        for (size_t k = 0; k < lines.size() && k < 16; ++k) {
            const std::string key = lines[k].substr(0, lines[k].find('='));
            ini.GetString(section.c_str(), key.c_str(), "");
            ini.GetInt(section.c_str(), key.c_str(), 0);
            ini.GetFloat(section.c_str(), key.c_str(), 0);
        }
    }
    ini.SetCaching(true);
    if (ini.SelectSection(sections.front().c_str())) {
        std::vector<std::string> lines;
        ini.ReadSection(sections.front().c_str(), lines, false);
        ini.SetString(sections.front().c_str(), "FuzzKey", "value");
        ini.Flush(true);
    }
    ini.SetCaching(false);
    ini.WriteValueToFile("Controller", "Run", "EPROM");
    ini.ReadValueFromFile("Controller", "Run", "");
    return 0;
}
