// Table file: the bytes as a table file loaded into the controller's table (with no controller
// attached nothing is sent), and the values read back as the load would send them.

#include "fuzz/FuzzSupport.h"
#include "loader/Project.h"
#include "loader/TableList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("table.tab");
    const std::string& path = file.Write(data, size);
    CProject project;
    project.LoadTable(path);

    CTableList table;
    table.Load(path, ":;", ',');
    const long long end = static_cast<long long>(table.GetStart()) + table.GetCount();
    for (long long i = table.GetStart(); i < end && i < table.GetStart() + 1024LL; ++i)
        table.FormatRange(static_cast<int>(i), 1, ',');
    table.FormatRange(table.GetStart(), table.GetCount(), ',');
    return 0;
}
