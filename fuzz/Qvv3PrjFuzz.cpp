// Controller project in its XML form (".qvv3prj"): the bytes as the project file, loaded through
// the project-file factory and then asked for every program.

#include "fuzz/FuzzSupport.h"
#include "loader/QVv3ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("Orlimbrace.qvv3prj");
    const std::string& path = file.Write(data, size);
    const std::unique_ptr<CProjectFile> project = CreateProjectFile(path);
    if (!project) return 0;
    CProgramData record;
    for (int i = 0; i < project->GetProgramCount(); ++i) {
        project->GetProgram(i, record);
        int value = 0;
        project->FindProgram(record.m_strName, record);
        project->GetProgramType(record.m_strName, value);
    }
    return 0;
}
