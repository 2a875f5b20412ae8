#pragma once
// Guards for the process-wide state that tests change: each sets a value for its lifetime and puts
// back what was there before, also when an assertion ends the test early.

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/NumText.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// The operator's decimal separator.
class TDecimalSeparatorGuard {
public:
    explicit TDecimalSeparatorGuard(char separator) : previous_(FormatSettings().DecimalSeparator) {
        FormatSettings().DecimalSeparator = separator;
    }
    ~TDecimalSeparatorGuard() { FormatSettings().DecimalSeparator = previous_; }
    TDecimalSeparatorGuard(const TDecimalSeparatorGuard&) = delete;
    TDecimalSeparatorGuard& operator=(const TDecimalSeparatorGuard&) = delete;

private:
    char previous_;
};

// An environment variable; without a value it is removed for the guard's lifetime.
class TEnvironmentGuard {
public:
    TEnvironmentGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        Set(value);
    }
    ~TEnvironmentGuard() { Set(previous_); }
    TEnvironmentGuard(const TEnvironmentGuard&) = delete;
    TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// One category of the C locale; Active() says whether the locale exists here.
class TLocaleGuard {
public:
    TLocaleGuard(int category, const char* name) : category_(category) {
        if (const char* old = std::setlocale(category, nullptr)) previous_ = old;
        active_ = std::setlocale(category, name) != nullptr;
    }
    ~TLocaleGuard() { std::setlocale(category_, previous_.c_str()); }
    TLocaleGuard(const TLocaleGuard&) = delete;
    TLocaleGuard& operator=(const TLocaleGuard&) = delete;

    bool Active() const { return active_; }

private:
    int category_;
    std::string previous_ = "C";
    bool active_ = false;
};

// The controller endpoint the program connects to; tests start with none set.
class TControllerEndpointGuard {
public:
    explicit TControllerEndpointGuard(const TControllerEndpoint& endpoint) { SetControllerEndpoint(endpoint); }
    ~TControllerEndpointGuard() { ClearControllerEndpoint(); }
    TControllerEndpointGuard(const TControllerEndpointGuard&) = delete;
    TControllerEndpointGuard& operator=(const TControllerEndpointGuard&) = delete;
};

// The process's working folder.
class TCurrentFolderGuard {
public:
    explicit TCurrentFolderGuard(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~TCurrentFolderGuard() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
    }
    TCurrentFolderGuard(const TCurrentFolderGuard&) = delete;
    TCurrentFolderGuard& operator=(const TCurrentFolderGuard&) = delete;

private:
    std::filesystem::path previous_;
};
