#pragma once
// Pictures of windows for a person to look at, saved in the build folder. Each is written to a
// file of this process and then renamed over the picture's name, so that two runs of the tests at
// once never leave, or read back, a half-written picture.

#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>
#include <unistd.h>

inline bool SaveWholeScreenshot(QWidget& widget, const std::string& name, std::string* savedPath = nullptr) {
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name;
    const std::string part = path + "." + std::to_string(::getpid()) + ".part.png";
    if (!widget.grab().toImage().save(QString::fromStdString(part))) return false;
    std::error_code error;
    std::filesystem::rename(part, path, error);
    if (savedPath) *savedPath = path;
    return !error;
}
