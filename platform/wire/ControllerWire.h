#pragma once
// The wire format between the controller controls (TVornPC, TMintController) and the simulated
// controller's PC-control service. One text line per request and one per answer, LF-terminated,
// words separated by single blanks, numbers in the shortest form that reads back exactly.
//
// Session start (first line of every connection):
//   HELLO VORN <port>          -> OK           Vorn PC control
//   HELLO NEXTMOVE <node>      -> OK           NextMove link (USB node)
// Answers: "OK" followed by values, or "ERR <text>".
//
// Vorn requests (a connection is one process of the controller; it keeps its own base axes):
//   GETTABLE first count               -> OK v...
//   SETTABLE first count v...          -> OK
//   GETVR n                            -> OK v
//   SETVR n v                          -> OK
//   EXECUTE <command text to the end of the line>
//   RUN <program name or RAPIDSTOP(2), to the end of the line>
//   BASE count axis...
//   GETVAR name                        -> OK v      (first base axis)
//   SETVAR name v
//   GETAXISVAR name axis               -> OK v
//   SETAXISVAR name axis v
//   MOVEABS count pos...
//   MOVEABSSP count pos... axis...
//   MOVEHELICALSP finish1 finish2 centre1 centre2 direction linear
//   DATUM sequence [axis]
//   CANCEL mode
//   RAPIDSTOP
//   IN first last                      -> OK v
//   OP output state
//
// NextMove requests:
//   BUILD                              -> OK build  (informational; the control's own build rules)
//   DOWNLOAD size                      followed by exactly size raw bytes -> OK
//   MINTRUN
//   EVENTS on|off                      enables event reports
//   POLLEVENTS                         -> OK code...  (pending event codes, oldest first)
//   COMMS i                            -> OK v
//   SETCOMMS i v
//   GET property axis                  -> OK v      (DriveEnable, Feedrate, ContourAngle,
//   SET property axis v                   ContourMode, MoveA, Home, Idle, MoveBufferFree,
//                                         MoveBufferStatus, PosDemand, InState, Out)
//   CONTOURPARAM axis parameter v
//   VECTORA count axis... pos...
//   VECTORR count axis... pos...
//   CIRCLEA axis1 axis2 centre1 centre2 angle
//   DOCANCEL axis
//   DOSTOP axis

#include <string>
#include <string_view>
#include <vector>

namespace wire {

inline constexpr const char* Ok = "OK";
inline constexpr const char* Err = "ERR";

// Builds one line; numbers go out locale-free and round-trip exact.
class TLineWriter {
public:
    explicit TLineWriter(std::string_view word) : text_(word) {}
    TLineWriter& Add(double value);
    TLineWriter& Add(int value);
    TLineWriter& Add(long long value);
    TLineWriter& Add(std::string_view word);
    // The rest of the line, taken as it is (a command text with blanks).
    TLineWriter& Tail(std::string_view text);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Reads the words of one line in order.
class TLineReader {
public:
    explicit TLineReader(std::string_view line) : rest_(line) {}
    bool Word(std::string_view& word);
    bool Number(double& value);
    bool Int(int& value);
    // Whatever follows the words read so far, without the separating blank.
    std::string_view Tail() const;
    bool AtEnd() const;

private:
    std::string_view rest_;
};

// An answer line: "OK v..." gives true and the values; "ERR ..." or anything unreadable gives
// false with the text in `error`.
bool ParseAnswer(std::string_view line, std::vector<double>& values, std::string& error);
std::string OkAnswer(const std::vector<double>& values = {});
std::string ErrAnswer(std::string_view text);

// Moves the first complete line out of `pending` (bytes received so far) into `line`, without its
// LF and a CR before it; false while no line is complete.
bool TakeLine(std::string& pending, std::string& line);

} // namespace wire
