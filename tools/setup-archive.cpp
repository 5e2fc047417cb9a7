// setup-archive: command line, help texts and exit codes of the archive tool.
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArchiveCommands.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "archive/create/ArchiveWriter.h"
#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/Exceptions.h"
#include "platform/TreeWalk.h"

namespace {

using namespace setup;
using namespace setup::tool;

const char* const kToolHelp = R"(Usage: setup-archive COMMAND [OPTIONS] ARGUMENTS

Creates, lists, tests and extracts setup archives (setup.wi_ and its continuation volumes
setup.002, setup.003, ... beside it).

Commands:
  create   pack a folder into an archive
  list     show the archive's header and records
  test     decode every file without writing anything
  extract  restore the archive's files into a folder
  attach   make a setup program and a one-volume archive into one file to download

Paths are paths of this machine. An archive stores each file's path below the packed folder
behind a Windows root (C:\ and the folder's name unless --root says otherwise), so no folder
layout of the packing machine goes into it.

'setup-archive COMMAND --help' describes a command; 'setup-archive --version' tells the
tool's version.
)";

// The option names, defaults and limits here are typed by hand, while Run, VolumeSize and Jobs
// take theirs from the code (kMinVolumeSize, kMaxJobs). A change there has to be repeated in this
// text.
const char* const kCreateHelp =
    R"(Usage: setup-archive create [--method deflate|lzrw1kh] [--level fastest|none|default|max]
                            [--volume-size BYTES] [--title TEXT] [--root WINPATH]
                            [--jobs N] ARCHIVE SOURCE_DIR

Packs the regular files below SOURCE_DIR into ARCHIVE, sorted by path. Symbolic links and
special files are skipped with a warning; empty folders are not kept; a name that Windows
cannot hold as it is (a character it refuses, a trailing dot or space, a device name such as
CON) is stored with a warning. Each file is stored under its path below SOURCE_DIR, behind
the root: with the default root C:\ and SOURCE_DIR's own name, 'extract --full-path'
recreates the folder DEST_DIR/<that name>.

  --method       deflate (default) or lzrw1kh
  --level        fastest (default), none (store), default or max; the same names
                 for both methods (lzrw1kh none: stored chunks, restored by copying)
  --volume-size  largest size of one volume in bytes (at least 512; 0, the default, writes
                 one volume); further volumes are named ARCHIVE's name with .002, .003, ...
  --title        the header text (code page 1252)
  --root         the Windows folder the names are stored under, beginning with a drive
                 (for example C:\Talvern\Lumaxon99); default C:\ and SOURCE_DIR's name
  --jobs         packing workers, 1 to 16 (default: one per core the process may use,
                 as taskset or the affinity allows); the archive is the same for any number

Each volume is written as NAME.part and takes its name when the whole archive is written: a
run that fails or is interrupted (Ctrl-C) removes what it has written and leaves an earlier
archive of the same name as it was. A run that succeeds removes, with a warning, the volumes
that an earlier, longer archive of the same name left after its last one.

Exit codes: 0 written, 2 usage error, 3 failed (the message says why).
)";

const char* const kListHelp = R"(Usage: setup-archive list ARCHIVE

Shows the header's title and total size, then one line per record: kind (file, list, volume),
date, method, packed size in the archive, name.

Exit codes: 0 listed, 2 usage error, 3 the archive is missing, unreadable or damaged (the
message gives the volume, offset and record).
)";

const char* const kTestHelp = R"(Usage: setup-archive test ARCHIVE

Decodes every file of the archive without writing anything and reports each damaged file, a
damaged or cut-off volume and a missing one.

Exit codes: 0 intact, 2 usage error, 3 the archive is missing, unreadable or damaged (each
damage is named with its volume, offset and record).
)";

// The mode names and the default must stay in step with the table that Run hands to Choice for
// --mode.
const char* const kExtractHelp = R"(Usage: setup-archive extract [--full-path]
                             [--mode all|no-overwrite|newer|existing|existing-newer]
                             ARCHIVE DEST_DIR

Restores the archive's files into DEST_DIR with their archived dates. Continuation volumes
are looked for beside ARCHIVE. Nothing is written outside DEST_DIR, nor through a symbolic
link inside it, nor over a volume of ARCHIVE: such a file is refused and named (DEST_DIR
itself may be a link). An existing file is replaced by a new one, never overwritten in
place, so a file it shares its data with (a hard link) stays as it is. A file whose restore
fails part way, or is interrupted (Ctrl-C), is removed, so that it never looks whole.

  --full-path  keep each file's stored path below its drive (default: the plain file name)
  --mode       which files to write: all (default), no-overwrite (only missing ones), newer
               (missing ones and those older than the archived date), existing (only
               present ones), existing-newer (present ones older than the archived date)

Exit codes: 0 restored; 1 the destination failed: a file could not be made or written, or
was not restored because its folder could not be made (each named with its path and the
system's reason); 2 usage error; 3 the archive is missing, unreadable or damaged, or a
continuation volume is missing (the message gives the volume, offset and record).
)";

const char* const kAttachHelp = R"(Usage: setup-archive attach PROGRAM ARCHIVE OUTPUT

Writes OUTPUT: the setup program PROGRAM (setup or setup.exe) with the archive ARCHIVE
appended and a trailer that holds the archive's place and a check value (CRC-32) of its
bytes. Started, OUTPUT installs from the archive it carries when no setup.wi_ lies beside it;
list, test and extract take it as ARCHIVE, and a copy that was cut or changed is reported as
damaged before anything is read from it. OUTPUT is written aside and takes its name when
whole; it gets PROGRAM's permissions.

ARCHIVE must be one whole volume (created without --volume-size, or small enough for one).
PROGRAM must be a plain Windows or Linux program that carries nothing yet and is not signed:
sign the single file afterwards, so that the signature covers the archive.

Exit codes: 0 written, 2 usage error, 3 refused or failed (the message says why).
)";

// A type of its own lets main answer a wrong command line with kExitUsage and a hint at --help,
// apart from work that failed. As it derives from std::runtime_error, its handler has to stand
// before the one for std::exception.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command's words: options (with or without values) and positional arguments.
struct CommandLine {
    // Keyed by the name with its dashes. A flag is stored with an empty value, so its presence
    // counts and not its text; an option given twice keeps the last value.
    std::map<std::string, std::string> options;
    // In the order typed, wherever options stood between them. Run reads them by index, which is
    // valid only after ExpectArguments has checked the count.
    std::vector<std::string> arguments;
    // Only noted while parsing, which goes on: an unknown option elsewhere in the words still
    // throws.
    bool help = false;
};

// Sorts the words after the command into options and paths, which may be mixed. For create,
// "--level max --jobs=4 a.wi_ src" gives the options --level = max and --jobs = 4 and the
// arguments a.wi_ and src. `valued` names options that need a value, `flags` those that take none;
// values are not judged here but by Choice, VolumeSize, Jobs and Run.
CommandLine Parse(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                  const std::vector<std::string>& flags) {
    const auto has = [](const std::vector<std::string>& list, const std::string& name) {
        for (const auto& n : list) {
            if (n == name) {
                return true;
            }
        }
        return false;
    };
    CommandLine line;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An empty word and a lone "-" count as arguments. Any longer word with a leading dash is
        // taken for an option, so a path like "-old" has to follow "--" or be written "./-old".
        if (optionsEnd || word.size() < 2 || word[0] != '-') {
            line.arguments.push_back(word);
            continue;
        }
        // The marker itself is dropped. A second "--" is an ordinary argument, because optionsEnd
        // is tested first.
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            line.help = true;
            continue;
        }
        // Without an equals sign, find gives npos and substr then takes the whole word, so both
        // spellings yield the bare name.
        const auto eq = word.find('=');
        const std::string name = word.substr(0, eq);
        // A flag with a value, such as "--full-path=yes", does not match here and ends as an
        // unknown option instead of having its value ignored.
        if (has(flags, name) && eq == std::string::npos) {
            line.options[name] = "";
        } else if (has(valued, name)) {
            // Only the first equals sign splits, so "--title=a=b" gives the title "a=b", and
            // "--title=" gives an empty value rather than an error.
            if (eq != std::string::npos) {
                line.options[name] = word.substr(eq + 1);
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it looks like: "--title --help" sets the title
                // to "--help" and shows no help. The increment keeps the loop from reading that
                // word again.
                line.options[name] = words[++i];
            } else {
                throw UsageError(name + " needs a value");
            }
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return line;
}

// Makes the indexing of line.arguments in Run valid. It is called after the help check, so that
// "create --help" works without paths; `names` only completes the message.
void ExpectArguments(const CommandLine& line, std::size_t count, const char* names) {
#ifdef _WIN32
    // No Windows name holds a quote: one in a path is a closing quote that a backslash before it
    // made a character ("C:\My Dir\" arrives as C:\My Dir"), taking any words after it along.
    for (const auto& argument : line.arguments) {
        // Tested before the count: a swallowed word makes the count wrong too, and "expected ..."
        // alone would hide the cause.
        if (argument.find('"') != std::string::npos) {
            throw UsageError("the path '" + argument +
                             "' holds a quote: before a closing quote, write a trailing backslash "
                             "twice (\"C:\\My Dir\\\\\") or leave it out");
        }
    }
#endif
    if (line.arguments.size() != count) {
        throw UsageError(std::string("expected ") + names);
    }
    // An empty one is mostly an unset shell variable: it must not stand for the working
    // directory (extract "$DEST" would fill it).
    for (const auto& argument : line.arguments) {
        if (argument.empty()) {
            throw UsageError(std::string("expected ") + names + ", not an empty path");
        }
    }
}

// Turns an option's word into its enum value. The fallback stands only for an option that was not
// given; a word outside the table is an error, and so is an empty value. The match is exact, so
// "Max" is refused where "max" is known.
template <typename T>
T Choice(const CommandLine& line, const std::string& option,
         const std::map<std::string, T>& choices, T fallback) {
    const auto it = line.options.find(option);
    if (it == line.options.end()) {
        return fallback;
    }
    const auto choice = choices.find(it->second);
    if (choice == choices.end()) {
        throw UsageError("unknown value '" + it->second + "' of " + option);
    }
    return choice->second;
}

// Accepts digits only, so signs and spaces are refused. Eighteen digits are at most
// 999,999,999,999,999,999, below the 64-bit limit of about 9.22e18, so stoll cannot throw here.
// Text that fails becomes -1 and shares the range error below.
std::int64_t VolumeSize(const std::string& text) {
    // Out of range is a usage error like a word that is no number, as for --jobs.
    const auto size = text.empty() || text.size() > 18 ||
                              text.find_first_not_of("0123456789") != std::string::npos
                          ? -1
                          : std::stoll(text);
    // Zero passes as the request for one volume. With the minimum of 512 that the help names,
    // "511" is refused and "512" accepted.
    if (size < 0 || (size != 0 && size < kMinVolumeSize)) {
        throw UsageError("--volume-size takes a number of bytes, at least " +
                         std::to_string(kMinVolumeSize) + " (or 0 for one volume), not '" + text +
                         "'");
    }
    return size;
}

int Jobs(const std::string& text) {
    // The order matters: stoi runs only on one or two digits. On an empty or non-numeric text it
    // would throw an exception that is no UsageError, and main would not report it as one. "08"
    // gives 8 and "00" is refused as below 1. A kMaxJobs above 99 would need a longer length limit
    // as well.
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1 ||
        std::stoi(text) > kMaxJobs) {
        throw UsageError("--jobs takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                         text + "'");
    }
    return std::stoi(text);
}

// Picks the command by the first word and returns the exit code. Each command parses its words,
// answers --help, checks the number of paths and converts the option values before its Run
// function is called, so a usage error found here comes before any work on the archive.
int Run(const std::vector<std::string>& words) {
    if (words.empty()) {
        std::cerr << kToolHelp;
        return kExitUsage;
    }
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Further words are ignored: "help create" shows the general text, too.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kToolHelp;
        return kExitOk;
    }
    if (command == "--version") {
        // SETUP_VERSION has to be a string literal, as it is joined with its neighbours at compile
        // time.
        std::cout << "setup-archive (Setup) " SETUP_VERSION "\n";
        return kExitOk;
    }
    if (command == "create") {
        // Every name listed here must also be read below; otherwise Parse would accept the option
        // and it would have no effect.
        const CommandLine line = Parse(
            rest, {"--method", "--level", "--volume-size", "--title", "--root", "--jobs"}, {});
        if (line.help) {
            std::cout << kCreateHelp;
            return kExitOk;
        }
        ExpectArguments(line, 2, "ARCHIVE and SOURCE_DIR");
        CreateArgs args;
        args.archive = line.arguments[0];
        args.source = line.arguments[1];
        args.options.method = Choice<DataMethod>(
            line, "--method", {{"deflate", DataMethod::Deflate}, {"lzrw1kh", DataMethod::Lzrw1KH}},
            DataMethod::Deflate);
        args.options.level = Choice<PackLevel>(line, "--level",
                                               {{"fastest", PackLevel::Fastest},
                                                {"none", PackLevel::None},
                                                {"default", PackLevel::Default},
                                                {"max", PackLevel::Max}},
                                               PackLevel::Fastest);
        // For this and the options below, one that was not given leaves the field as CreateArgs
        // initialises it.
        if (const auto it = line.options.find("--volume-size"); it != line.options.end()) {
            args.options.maxSize = VolumeSize(it->second);
        }
        // Texts the archive cannot hold are usage errors, like any value out of range.
        if (const auto it = line.options.find("--title"); it != line.options.end()) {
            // The conversion serves only as a test; the title is passed on as it was typed.
            if (!Utf8ToCp1252(it->second)) {
                throw UsageError("--title takes a text of code page 1252, not '" + it->second +
                                 "'");
            }
            args.options.title = it->second;
        }
        if (const auto it = line.options.find("--root"); it != line.options.end()) {
            // Both results are only tested, and the root goes on as typed. A path may have the
            // right form and still hold a character outside the code page.
            if (!NormalRoot(it->second) || !Utf8ToCp1252(it->second)) {
                throw UsageError(
                    "--root takes a Windows folder path (code page 1252) beginning with a drive, "
                    "like C:\\Talvern, not '" +
                    it->second + "'");
            }
            args.options.root = it->second;
        }
        if (const auto it = line.options.find("--jobs"); it != line.options.end()) {
            args.options.jobs = Jobs(it->second);
        }
        return RunCreate(args);
    }
    if (command == "list" || command == "test") {
        const CommandLine line = Parse(rest, {}, {});
        if (line.help) {
            std::cout << (command == "list" ? kListHelp : kTestHelp);
            return kExitOk;
        }
        ExpectArguments(line, 1, "ARCHIVE");
        return command == "list" ? RunList(line.arguments[0]) : RunTest(line.arguments[0]);
    }
    if (command == "extract") {
        const CommandLine line = Parse(rest, {"--mode"}, {"--full-path"});
        if (line.help) {
            std::cout << kExtractHelp;
            return kExitOk;
        }
        ExpectArguments(line, 2, "ARCHIVE and DEST_DIR");
        ExtractArgs args;
        args.archive = line.arguments[0];
        args.dest = line.arguments[1];
        // The stored value of a flag is empty, so only its presence is asked for.
        args.fullPath = line.options.count("--full-path") != 0;
        args.mode = Choice<TRestoreMode>(line, "--mode",
                                         {{"all", rmAll},
                                          {"no-overwrite", rmNoOverwrite},
                                          {"newer", rmNewer},
                                          {"existing", rmExisting},
                                          {"existing-newer", rmExistingNewer}},
                                         rmAll);
        return RunExtract(args);
    }
    if (command == "attach") {
        const CommandLine line = Parse(rest, {}, {});
        if (line.help) {
            std::cout << kAttachHelp;
            return kExitOk;
        }
        ExpectArguments(line, 3, "PROGRAM, ARCHIVE and OUTPUT");
        // The braces fill the fields in the order AttachArgs declares them, so that order must
        // stay program, archive, output.
        AttachArgs args{line.arguments[0], line.arguments[1], line.arguments[2]};
        // Compares canonical paths instead of the words as typed. OUTPUT takes its name at the end
        // of the run, which would replace an input of the same name.
        const std::string output = CanonicalHostPath(args.output);
        for (const std::string& input : {args.program, args.archive}) {
            if (SameHostName(CanonicalHostPath(input), output)) {
                throw UsageError("OUTPUT " + args.output +
                                 " is one of the inputs; name a new file");
            }
        }
        return RunAttach(args);
    }
    // The command has to be the first word: "--jobs 4 create" ends here with "--jobs" as the
    // unknown command.
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv) {
    IgnoreFileSizeSignal();
    ReadTimeZoneOnce();
    // Run expects the command at index 0, so these words must not begin with the program's own
    // name.
    const std::vector<std::string> words = ProgramArguments(argc, argv);
    // A request breaks off the call the command waits in, which then fails like any other:
    // whatever failure that brings, the tool ends by the request.
    const auto endInterrupted = [] {
        // Flushed first, so that lines already listed come before the message and are not left in
        // the buffer when the process ends.
        std::cout.flush();
        std::cerr << "setup-archive: interrupted\n";
        EndByInterrupt();
    };
    try {
        return Run(words);
    } catch (const Interrupted&) {
        // No return follows, here or in the handlers below: they rely on EndByInterrupt not coming
        // back. Running off the end of main would report 0.
        endInterrupted();
    } catch (const UsageError& e) {
        std::cerr << "setup-archive: " << e.what() << "\n"
                  << "Try 'setup-archive --help'.\n";
        return kExitUsage;
    } catch (const EArchiveWriteError& e) {
        // Asked before anything is printed, so that an interrupted run shows only the interruption
        // and not the write failure it caused.
        if (InterruptRequested()) {
            endInterrupted();
        }
        // This type has its own handler because Detail() adds a second part to the message; its
        // exit code is fixed.
        std::cerr << "setup-archive: " << e.what() << ": " << e.Detail() << '\n';
        return kExitBroken;
    } catch (const std::exception& e) {
        if (InterruptRequested()) {
            endInterrupted();
        }
        std::cerr << "setup-archive: " << e.what() << '\n';
        // The code depends on the kind of exception, which lets extract tell a failed destination
        // (1) from a damaged archive (3).
        return ExitCodeOf(e);
    }
}
