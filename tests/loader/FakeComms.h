#pragma once
// An in-memory transport for the command layer's tests: records every write and answers
// command lines as the controller frames them, from a table of answers.

#include "loader/CComms.h"
#include "loader/CController.h"
#include "loader/LastError.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TFakeComms : public CComms {
public:
    TFakeComms() { m_Link.m_Type = LINK_ETHERNET; m_Link.m_strName = "Fake"; }

    bool Open(CCommsReceiver* receiver) override
    {
        ++opens;
        if (!openSucceeds)
            return false;
        m_pReceiver = receiver;
        m_bOpen = true;
        return true;
    }
    bool SetCommLink(const CCommLink* link) override
    {
        if (link != nullptr)
            m_Link.Copy(*link);
        return true;
    }
    bool SetParameters(const CCommLinkParameters*, bool) override { return true; }
    bool Close() override
    {
        m_bOpen = false;
        return true;
    }
    bool IsConnected() override { return m_bOpen; }
    int Read(char* buffer, int size) override
    {
        std::lock_guard lock(mutex);
        int count = 0;
        while (count < size && !direct.empty()) {
            buffer[count++] = direct.front();
            direct.pop_front();
        }
        return count;
    }
    bool Write(int length, const char* data) override
    {
        if (!m_bOpen)
            return false;
        const std::string bytes(data, static_cast<size_t>(length));
        writes.push_back(bytes);
        if (!writeSucceeds)
            return false;
        Answer(bytes);
        return true;
    }

    // Everything written, as one text.
    std::string Written() const
    {
        std::string all;
        for (const std::string& w : writes)
            all += w;
        return all;
    }
    // Command lines written (without their line ends).
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> lines;
        for (std::string w : writes) {
            if (w.size() >= 2 && w.compare(w.size() - 2, 2, "\n\x14") == 0)
                lines.push_back(w.substr(0, w.size() - 2));
            else if (!w.empty() && w.back() == '\r')
                lines.push_back(w.substr(0, w.size() - 1));
        }
        return lines;
    }
    void Deliver(const std::string& bytes)
    {
        if (m_pReceiver != nullptr)
            m_pReceiver->Receive(static_cast<int>(bytes.size()), bytes.data());
    }

    // Answer lines by command; a command not in the table gets an empty answer.
    std::map<std::string, std::string> answers;
    // Commands that get no answer at all (or only what onCommand delivers).
    std::vector<std::string> silent;
    // Called for each command before it is answered (to change answers as the controller would).
    std::function<void(const std::string&)> onCommand;
    bool openSucceeds = true;
    bool writeSucceeds = true;
    int opens = 0;
    std::vector<std::string> writes;
    std::deque<char> direct; // what a direct Read returns
    std::mutex mutex;

private:
    void Answer(const std::string& bytes)
    {
        const bool channel = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\n\x14") == 0;
        const bool plain = !channel && !bytes.empty() && bytes.back() == '\r' && bytes[0] != '\r' && bytes[0] != 0x1B &&
                           bytes[0] != 0x03;
        if (!channel && !plain) {
            if (bytes.find("QVE(1)") != std::string::npos) {
                std::lock_guard lock(mutex);
                for (char c : std::string("\x1B" "0QVE(1)\r\n>>"))
                    direct.push_back(c);
            } else if (bytes.find("QVE(0)") != std::string::npos) {
                Deliver("QVE(0)\r\n>>");
            }
            return;
        }
        const std::string command = bytes.substr(0, bytes.size() - (channel ? 2 : 1));
        if (onCommand)
            onCommand(command);
        for (const std::string& s : silent)
            if (s == command)
                return;
        const auto found = answers.find(command);
        const std::string answer = found != answers.end() ? found->second : "";
        if (channel)
            Deliver("\x1B" "8" + command + "\n\x14" + answer + "\r\n\x14");
        else
            Deliver(command + "\r\n" + (answer.empty() ? "" : answer + "\r\n") + ">>");
    }
};

// A controller on an in-memory transport, open and in plain mode.
class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<TFakeComms>();
        comms = fake.get();
        controller.AttachComms(std::move(fake));
        controller.GetComms()->Open(&controller);
        CLastError::Clear();
    }
    void Listing(const std::string& lines)
    {
        comms->answers["DIR"] = "Name Size Pos Run Type\r\n--------------------\r\n" + lines + "2 programs";
    }

    CController controller;
    TFakeComms* comms = nullptr;
};
