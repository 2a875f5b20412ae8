// Controller project in its INI-like form (".prj"): the bytes as the project file, loaded through
// the project-file factory and then asked for every program.

#include "fuzz/FuzzSupport.h"
#include "loader/QV2_ProjectFile.h"
#include "loader/QVv3ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("Project.prj");
    const std::string& path = file.Write(data, size);
    const std::unique_ptr<CProjectFile> project = CreateProjectFile(path);
    if (!project) return 0;
    CProgramData record;
    for (int i = 0; i < project->GetProgramCount(); ++i) {
        project->GetProgram(i, record);
        int value = 0;
        std::uint32_t crc = 0;
        project->GetProgramType(record.m_strName, value);
        project->GetProgramAutorun(record.m_strName, value);
        project->GetProgramCRC(record.m_strName, crc);
    }
    if (auto* prj = dynamic_cast<CQV2_ProjectFile*>(project.get())) {
        prj->IsRunFromEPROM();
        for (int i = 0; i <= CQV2_ProjectFile::kMaxPrograms; ++i)
            prj->ReadProgram(i, record);
    }
    return 0;
}
