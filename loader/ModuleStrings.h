#pragma once
// The loader's own string table: the texts that the control shows or stores by number.

#include <string>

enum EModuleString : unsigned {
    IDS_CONTROL_TYPE_NAME = 1,
    IDS_PROPPAGE_TYPE_NAME = 2,
    IDS_LOADING = 5,
    IDS_UNKNOWN_ERROR = 7,
    IDS_XML_MISMATCHING_TAG = 11,
    IDS_UNABLE_TO_OPEN_FILE = 15,
    IDS_XML_LINE = 17,
    IDS_XML_LINE_AND_TAG = 18,
    IDS_XML_STRUCTURE_ERROR = 19,
    IDS_WHILE_PARSING_XML_FILE = 21,
    IDS_PROPPAGE_CAPTION = 200,
    IDS_NO_FAST_LOAD_PROJECT = 209,
    IDS_ERROR_READING_CONTROLLER_TYPE = 280,
    IDS_PROJECT_FILE = 281,
};

// The text of a string of the table; empty when the table has no such string.
std::string LoadModuleString(unsigned id);
