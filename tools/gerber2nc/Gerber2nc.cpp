/*
 * Runs the board model from a command line instead of the window. ParseArgs checks the arguments
 * against a table of options. Each option writes either into the model's settings or into a
 * TCommandLine record, and parsing also collects one or two file names. RunGerber2nc then drives
 * the model in a fixed order: load the Gerber file, reject incomplete copper, size the billet
 * unless one was given, load the drill file, call ComponentSideButtClick, compute tool paths and
 * build the speed and feed list. Finally a TNCProgramWriter checks the settings and writes the
 * program. Command-line faults return 2, and file or settings faults return 1.
 */
#include "tools/gerber2nc/Gerber2nc.h"

#include "platform/wire/NumText.h"
#include "core/Utilities.h"
#include "pcbwizard/GerberWizModel.h"
#include "pcbwizard/NCProgramWriter.h"
#include "platform/fileio/AtomicFile.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>

namespace {

// Holds what parsing learns outside the model's settings: the input and output paths (empty when
// not given), whether --billet was seen so that auto-sizing is skipped, and whether help was asked
// for.
struct TCommandLine {
    std::string gerber, drill, output;
    bool billetGiven = false;
    bool help = false;
};

// Accepts whatever TryTextToFloat accepts; only --billet and --retract check the range of the
// number themselves, the other length options take it as parsed.
bool ParseLength(const std::string& Text, double& Value) { return TryTextToFloat(Text, Value); }

// Width, height and thickness, each above 0.
bool ParseBillet(const std::string& Text, TGWizSettings& s) {
    // b is searched only after a, and stays npos when there is no first 'x', so such text is
    // refused. For example "100x80x1.6" gives a=3 and b=6, and so the parts "100", "80" and "1.6".
    const size_t a = Text.find('x'), b = a == std::string::npos ? a : Text.find('x', a + 1);
    if (b == std::string::npos) return false;
    const auto size = [](const std::string& t, double& v) {
        // v > 0 rejects zero, negatives and NaN, since any comparison with NaN is false; isfinite
        // also rejects infinity.
        return ParseLength(t, v) && v > 0 && std::isfinite(v);
    };
    // The && chain stops at the first bad part, so earlier dimensions may already be stored in the
    // settings when a later one fails; the run then ends with a bad value anyway.
    return size(Text.substr(0, a), s.BilletX) && size(Text.substr(a + 1, b - a - 1), s.BilletY) &&
           size(Text.substr(b + 1), s.BilletZ);
}

// One option: its name, whether it takes a value, and what it does (false: bad value).
struct TOption {
    const char* name;
    bool takesValue;
    // Receives the option's value (empty for a flag) and the model and command line to update;
    // returning false makes ParseArgs report a bad value and stop.
    std::function<bool(const std::string& value, TGWizModel& model, TCommandLine& line)> apply;
};

const std::vector<TOption>& Options() {
    // Built once on first use. Flag entries return the result of their assignment, so they always
    // succeed: !(x = false) is true, x = true is true, and (billetGiven = true) lets ParseBillet
    // decide.
    static const std::vector<TOption> options = {
        {"-o", true, [](const auto& v, auto&, auto& l) { l.output = v; return !v.empty(); }},
        {"--diameter", true, [](const auto& v, auto& m, auto&) { return ParseLength(v, m.Settings.CutterDiameter); }},
        {"--depth", true, [](const auto& v, auto& m, auto&) { return ParseLength(v, m.Settings.CutDepth); }},
        {"--drill-depth", true, [](const auto& v, auto& m, auto&) { return ParseLength(v, m.Settings.DrillDepth); }},
        {"--retract", true,
         [](const auto& v, auto& m, auto&) {
             double h = 0;
             // Written as !(h > 0) so that NaN is refused as well as zero and negative heights.
             if (!ParseLength(v, h) || !(h > 0)) return false;
             // The height goes through SetRetractFromUser rather than being stored directly in a
             // field.
             m.Settings.SetRetractFromUser(h);
             return true;
         }},
        {"--cutter", true, [](const auto& v, auto& m, auto&) { return TryTextToInt(v, m.Settings.CutterTool); }},
        {"--pilot", true, [](const auto& v, auto& m, auto&) { return TryTextToInt(v, m.Settings.PilotTool); }},
        {"--no-pilot-only", false, [](const auto&, auto& m, auto&) { return !(m.Settings.PilotOnly = false); }},
        {"--passes", true,
         [](const auto& v, auto& m, auto&) {
             // Giving --passes at all switches extra passes on; the count itself is then parsed
             // into PassCount.
             m.Settings.ExtraPasses = true;
             return TryTextToInt(v, m.Settings.PassCount);
         }},
        {"--percent", true, [](const auto& v, auto& m, auto&) { return TryTextToInt(v, m.Settings.PassPercent); }},
        {"--solder-side", true,
         [](const auto& v, auto& m, auto&) {
             // Any value marks the solder side, but only "x" or "y" is accepted; "y" turns the
             // board vertically, and "x" leaves TurnVertically false.
             m.Settings.SolderSide = true;
             m.Settings.TurnVertically = v == "y";
             return v == "x" || v == "y";
         }},
        {"--ccw", false, [](const auto&, auto& m, auto&) { return m.Settings.CutCCW = true; }},
        {"--drill", false, [](const auto&, auto& m, auto&) { return m.Settings.OutputDrilling = true; }},
        {"--no-spot", false, [](const auto&, auto& m, auto&) { return !(m.Settings.SpotDrill = false); }},
        {"--no-path", false, [](const auto&, auto& m, auto&) { return !(m.Settings.OutputCutterPath = false); }},
        {"--vantorelle", false, [](const auto&, auto& m, auto&) { return m.Settings.Vantorelle = true; }},
        {"--billet", true,
         [](const auto& v, auto& m, auto& l) { return (l.billetGiven = true) && ParseBillet(v, m.Settings); }},
        {"--help", false, [](const auto&, auto&, auto& l) { return l.help = true; }},
    };
    return options;
}

// False with a message for an unknown option, a missing or bad value, or a wrong file count.
bool ParseArgs(const std::vector<std::string>& Args, TGWizModel& Model, TCommandLine& Line, std::ostream& Err) {
    // Collects the arguments that are not options, in the order given; the first is the Gerber
    // file and the second the drill file.
    std::vector<std::string> files;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // An argument shorter than two characters counts as a file, so a lone "-" is taken as a
        // file name rather than an option.
        if (arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        const TOption* option = nullptr;
        // Names must match exactly and case-sensitively; there is no "--name=value" form.
        for (const auto& o : Options())
            if (arg == o.name) option = &o;
        if (!option) {
            Err << "gerber2nc: unknown option " << arg << '\n';
            return false;
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= Args.size()) {
                Err << "gerber2nc: " << arg << " needs a value\n";
                return false;
            }
            // The next argument is taken as the value even when it starts with '-'. For example
            // "-o --drill" writes to a file named "--drill".
            value = Args[++i];
        }
        // Flags are applied with an empty value.
        if (!option->apply(value, Model, Line)) {
            Err << "gerber2nc: bad value for " << arg << ": " << value << '\n';
            return false;
        }
    }
    // Help counts only after the whole list has parsed, so an unknown option anywhere still gives
    // status 2; the file count is not checked for help.
    if (Line.help) return true;
    if (files.empty()) {
        Err << "gerber2nc: give a Gerber file and optionally its drill file (--help)\n";
        return false;
    }
    if (files.size() > 2) {
        Err << "gerber2nc: unexpected argument " << files[2] << ": give a Gerber file and optionally its drill file (--help)\n";
        return false;
    }
    Line.gerber = files[0];
    if (files.size() > 1) Line.drill = files[1];
    // The program is written over the output: never over a file it is made from (also when named
    // by another path or a link).
    const struct {
        // The references bind to strings inside Line, which outlives this loop.
        const std::string& file;
        const char* what;
    } inputs[] = {{Line.gerber, "the Gerber file"}, {Line.drill, "the drill file"}};
    for (const auto& input : inputs) {
        std::error_code error;
        // The error_code overload of equivalent does not throw. It gives false when either path
        // cannot be resolved, for example an output that does not exist yet, so such an output
        // passes. An empty drill path is skipped.
        if (!Line.output.empty() && !input.file.empty() && std::filesystem::equivalent(Line.output, input.file, error)) {
            Err << "gerber2nc: -o " << Line.output << ": that is " << input.what << " " << input.file
                << ", which the program would replace\n";
            return false;
        }
    }
    return true;
}

std::string DefaultOutput(const std::string& Gerber) {
    // Keeps the directory and swaps or adds the extension: "boards/a.gbr" becomes "boards/a.fnc",
    // and "a" becomes "a.fnc".
    std::string name = std::filesystem::path(Gerber).replace_extension(".fnc").string();
    // Takes the name by reference and may change it; the usage text describes this as numbering on
    // when the file exists.
    MakeUniqueFileName(name);
    return name;
}

} // namespace

// The option list here is separate from the table in Options(), so a new option needs an entry in
// both places.
std::string Gerber2ncUsage() {
    return "usage: gerber2nc [options] BOARD.gbr [BOARD.drl]\n"
           "Writes the NC program of a board as the PCB wizard does with its default settings.\n"
           "  -o FILE              program to write (default: BOARD.fnc, numbered on when it exists);\n"
           "                       a device or pipe (-o /dev/stdout) is written through\n"
           "  --diameter MM        cutter diameter (0.25)\n"
           "  --depth MM           track cutting depth (0.3)\n"
           "  --drill-depth MM     drilling depth (2)\n"
           "  --retract MM         retract safe height (3)\n"
           "  --cutter T           engraving tool number (1)\n"
           "  --pilot T            pilot drill tool number (2)\n"
           "  --no-pilot-only      drill every group with its own tool\n"
           "  --passes N           N additional isolation gap passes (1 to 15)\n"
           "  --percent P          pass spacing in % of the cutter diameter (80)\n"
           "  --solder-side x|y    machine the solder side, turned in the X or Y axis\n"
           "  --ccw                cut counter-clockwise around tracks\n"
           "  --drill              output the drilling operation\n"
           "  --no-spot            no spot drilling\n"
           "  --no-path            no cutter path\n"
           "  --vantorelle         fixed spindle speed (M03 S23000)\n"
           "  --billet WxHxZ       board size in mm (default: fitted to the copper)\n"
           "  --help               this text\n";
}

int RunGerber2nc(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TGWizModel model;
    TCommandLine line;
    // Parse messages have already gone to Err. Settings changed before the failure are dropped
    // together with the local model.
    if (!ParseArgs(Args, model, line, Err)) return 2;
    if (line.help) {
        Out << Gerber2ncUsage();
        return 0;
    }
    // Every message names the file it is about and the cause.
    const auto fail = [&Err](const std::string& Text) {
        // Returns 1 so that each failure point can be written as return fail(...).
        Err << "gerber2nc: " << Text << '\n';
        return 1;
    };
    const auto refuse = [&](const std::string& Why) {
        // Used for faults found after the files are loaded, in path calculation or in the writer's
        // settings check; the message says that no program was written.
        return fail(line.gerber + ": no program written: " + Why);
    };

    // On failure the model's own ErrorText is passed on as it is.
    if (!model.LoadGerberFile(line.gerber)) return fail(model.ErrorText);
    // A program that leaves copper out, or cuts round copper in the wrong place, would cut through it.
    if (model.CopperIncomplete()) return fail(line.gerber + ": " + model.IncompleteBoardText());
    // The board first: a drill file of non-plated holes only is judged by it.
    if (!line.billetGiven) model.AutoSizeBillet();
    // The drill file is optional; with an empty path no drill file is loaded.
    if (!line.drill.empty() && !model.LoadDrillFile(line.drill)) return fail(model.ErrorText);
    // Called on every run, after both files are loaded and before the tool paths are calculated.
    model.ComponentSideButtClick();
    if (!model.CalculateToolPaths()) return refuse(model.ErrorText);
    // Only a warning: the program is still written, and the exit status stays 0.
    if (model.IsolationWarning)
        Err << "gerber2nc: " << line.gerber << ": " << IsolationWarningText << IsolationWarningHint << '\n';
    // The speeds and feeds page is passed on the way to the output page.
    model.BuildSpeedFeedList();

    TNCProgramWriter writer(model);
    // CheckSettings returns empty text when it accepts the settings. It runs before the output
    // name is chosen, so a refusal creates or numbers no file.
    if (const std::string fault = writer.CheckSettings(); !fault.empty()) return refuse(fault);
    // An explicit -o is used as it is; otherwise the name is derived from the Gerber path.
    const std::string output = line.output.empty() ? DefaultOutput(line.gerber) : line.output;
    if (!writer.WriteCNCProgram(output)) return fail(writer.ErrorText);
    // A program written through to a stream (-o /dev/stdout, a named pipe) is not followed by the
    // summary on that same stream.
    (fileio::WrittenThrough(output) ? Err : Out) << output << ": " << writer.LineCount << " lines\n";
    return 0;
}
