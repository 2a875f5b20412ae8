/*
 * Maps a string id to a fixed text by a linear search of a constant table of id and text pairs.
 */
#include "loader/ModuleStrings.h"

#include <utility>

std::string LoadModuleString(unsigned id) {
    // The texts are returned as they stand, with their printf-style placeholders left for the
    // caller to fill.
    static constexpr std::pair<unsigned, const char*> strings[] = {
        {IDS_CONTROL_TYPE_NAME, "Kestrelway Control"},
        {IDS_PROPPAGE_TYPE_NAME, "Kestrelway Property Page"},
        {IDS_LOADING, "Loading %s"},
        {IDS_UNKNOWN_ERROR, "Unknown error"},
        {IDS_XML_MISMATCHING_TAG, "Mismatching XML tag"},
        // The stray quotes of these two have always stood in the texts the operator sees.
        {IDS_UNABLE_TO_OPEN_FILE, "Unable to open file %s\""},
        {IDS_XML_LINE, "Line: %d\""},
        {IDS_XML_LINE_AND_TAG, "Line: %d, Tag: <%s>"},
        {IDS_XML_STRUCTURE_ERROR, "XML structure error"},
        {IDS_WHILE_PARSING_XML_FILE, "while parsing XML file %s"},
        {IDS_PROPPAGE_CAPTION, "General"},
        {IDS_NO_FAST_LOAD_PROJECT, "Controller system version does not support fast load project."},
        {IDS_ERROR_READING_CONTROLLER_TYPE, "Error reading controller type"},
        {IDS_PROJECT_FILE, "Project file"},
    };
    for (const auto& [stringId, text] : strings)
        if (stringId == id) return text;
    // An id the table lacks, such as 3, gives an empty string rather than an error.
    return {};
}
