// The module of the project-loader control. Its COM exports join this folder; the logic lives in
// the static library linked whole into the module.

extern "C" __attribute__((visibility("default"))) const char* KestrelwayModuleName() { return "Kestrelway"; }
