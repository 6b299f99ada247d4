/*
 * Turns the argument words of the tolvar-settings tool into checked options, and builds its help
 * text, without running any command. One table supplies the command names, operand counts, options
 * and help that these steps share. Parsing applies the option words first and collects the other
 * words, then takes the command from those, and last checks options and operands against the
 * command's table entry. Option names are kept in a list until then, because the command is not
 * yet known when they are read. The first failure ends the parse with its message.
 */
#include "cli.h"

#include <algorithm>

#include "commands.h"
#include "values.h"

namespace {
// The table is built on the first call and lives until the program ends, so pointers to its
// entries, as TsFindCommand returns them, stay valid. An entry lists the options that belong to
// the command; --json, --help, --version and --location are left out because every command takes
// them. reset is entered with one operand, and its --all form, which takes none, is handled in
// CheckOperands.
const std::vector<TsCommand>& Commands() {
    static const std::vector<TsCommand> commands = {
        {"get",
         1,
         {"--length", "--show-origin"},
         true,
         TsCmdGet,
         "get SETTING [--length N] [--show-origin]",
         "Reads one setting and prints its value: flags as 0 or 1, numbers in decimal,\n"
         "text as it is, binary values as hexadecimal digits. The store does not record\n"
         "the length of a binary value, but its text does: without --length every byte it\n"
         "holds is read, zero bytes at the end too; --length N reads exactly N bytes (1 to 127).\n"
         "--show-origin puts where the value comes from before it (file:PATH or\n"
         "registry:KEY, and a tab), as the library tells it before the read.\n"},
        {"set",
         2,
         {},
         true,
         TsCmdSet,
         "set SETTING VALUE",
         "Changes one setting. Flags take 0 or 1 (here also true/false, on/off, yes/no);\n"
         "numbers decimal or 0x-hexadecimal up to 0xFFFFFFFF; text any line without a\n"
         "line break; binary an even number of hexadecimal digits (at most 127 bytes).\n"
         "Otherwise a value means the same here as in a file for load: the library's\n"
         "own check takes or refuses it.\n"
         "A successful change is announced to every running program of the suite.\n"},
        {"list",
         0,
         {"--store"},
         true,
         TsCmdList,
         "list [--store STORE]",
         "Shows every setting with its id, name, store, section, key, kind and value\n"
         "(or the error its read gave). STORE is one of user, it, adapter, it-tool,\n"
         "system. The first read of a fresh installation provisions the stores.\n"},
        {"watch",
         0,
         {"--count"},
         false,
         TsCmdWatch,
         "watch [--count N]",
         "Prints every change announcement as it arrives, with the local time, the\n"
         "setting's name and its value (999 is a whole store made anew), until\n"
         "interrupted (Ctrl+C), or after N announcements with --count N.\n"},
        {"reset",
         1,
         {"--all", "--store"},
         true,
         TsCmdReset,
         "reset SETTING | reset --all --store STORE",
         "Gives a setting its default back: a per-user setting the value of the\n"
         "installation's master settings file (the built-in default when that file is\n"
         "missing, fails its checksum or lacks the key), an IT-policy setting its\n"
         "built-in default. --all --store STORE resets every setting of the per-user\n"
         "(user) or IT-policy (it) store, all or nothing. Adapter-defaults, IT-tool\n"
         "and system settings have no default to go back to.\n"},
        {"describe",
         1,
         {},
         true,
         TsCmdDescribe,
         "describe SETTING",
         "Shows what is known about a setting: its id and names, kind, store and file,\n"
         "section and key, the values a write accepts, its default and where that comes\n"
         "from, its current value, and whether this user may change it.\n"},
        {"writable",
         1,
         {},
         true,
         TsCmdWritable,
         "writable SETTING",
         "Prints true when this user may change the setting (its store file, or the\n"
         "folder it is made in, can be written), false and the reason otherwise.\n"},
        {"dump",
         0,
         {"--store"},
         true,
         TsCmdDump,
         "dump [--store STORE]",
         "Prints every value of one store (default: user) as an INI file that load reads\n"
         "back; --json gives the list form. STORE is user, it, adapter or it-tool.\n"
         "Settings whose read fails are shown as comments. Reading provisions a fresh\n"
         "installation's stores, as list does.\n"},
        {"load",
         1,
         {},
         true,
         TsCmdLoad,
         "load FILE",
         "Applies the values of a file written by dump (INI, or the JSON of dump --json)\n"
         "through the library. Every value is checked before any is written; a bad one\n"
         "writes nothing. Values equal to the current ones are left alone. When a write\n"
         "fails midway, the values already changed are set back. The suite's settings\n"
         "lock is held throughout, so other programs see the old or the new values.\n"},
        {"names",
         0,
         {"--store", "--kind"},
         false,
         TsCmdNames,
         "names [--store STORE] [--kind KIND]",
         "Prints the key of every setting, one a line (for scripts and completion);\n"
         "with --kind only those of one kind: flag, number, text or binary.\n"},
        {"paths",
         0,
         {"--user"},
         true,
         TsCmdPaths,
         "paths [--user DOMAIN\\NAME]",
         "Shows the five store files of the settings object: master, per-user,\n"
         "IT-policy, adapter-defaults and IT-tool. With --user, the per-user file is\n"
         "that of the named user, looked up in the per-user folder map as a service\n"
         "would (on Linux the domain is the short host name); status 1 when the map\n"
         "holds no folder for that user.\n"},
        {"verify",
         1,
         {},
         true,
         TsCmdVerify,
         "verify FILE",
         "Checks the checksum record of a master settings file. Exit status 1 when\n"
         "the file is missing or fails the check.\n"},
        {"stamp",
         1,
         {},
         true,
         TsCmdStamp,
         "stamp FILE",
         "Writes a fresh checksum record into an existing master settings file.\n"},
        {"install",
         0,
         {"--bin-dir", "--install-dir", "--feature-set1", "--feature-set2"},
         true,
         TsCmdInstall,
         "install --bin-dir DIR --install-dir DIR [--feature-set1 N] [--feature-set2 N]",
         "Records an installation the way an installer does, for every user of the\n"
         "machine: the registry values BinDir and InstallDir, and the feature words\n"
         "FeatureSet1 and FeatureSet2 (0 when not given); creates the bin folder,\n"
         "the folder of the machine-wide IT-policy and IT-tool files, the\n"
         "AutoImport and IT Admin folders and (Windows) the per-user folder map's\n"
         "key, where every user may record their own folder and no one else's (on\n"
         "Linux each account's entry is a file in its own home);\n"
         "writes and stamps the master settings file from the built-in defaults\n"
         "when there is none and fills in the IT-policy defaults. Both folders must\n"
         "be absolute. The installation folder is stored ending with the folder\n"
         "separator, which is added when missing. Run it as root (administrator).\n"},
    };
    return commands;
}

// Options that take a value.
const std::vector<std::string>& ValueOptions() {
    // Each option here takes the next word or the text after "=" as its value, so an option that
    // ApplyOption reads a value for must be listed. If --store were missing, "--store user" would
    // reach ApplyOption with an empty value and leave "user" among the operands.
    static const std::vector<std::string> names = {"--location", "--store",       "--count",        "--length",
                                                   "--bin-dir",  "--install-dir", "--feature-set1", "--feature-set2",
                                                   "--user",     "--kind"};
    return names;
}

// Two dashes need at least one more character, so "--" alone is no option word; ReadOptions deals
// with it before asking. -h is the one short form, and any other word with a single dash is an
// operand.
bool IsOptionWord(const std::string& word) {
    // "-5" stays an operand, so a negative number reaches the value check.
    return word == "-h" || (word.size() > 2 && word[0] == '-' && word[1] == '-');
}

bool Fail(TsCliResult* r, const std::string& message) {
    r->ok = false;
    r->error = message;
    return false;
}

// A backslash with text on both sides. Whether the name holds another one is
// for the command to tell, reading it in the code page: the trail byte of a
// double-byte character ("VM\表", bytes 95 5C) is no backslash.
bool IsDomainAndName(const std::string& value) {
    // Looks at the first backslash only. In "D\N" it is at 1 and the length is 3, so text follows
    // and the value passes; "\N" has it at 0, and "D\" has it last (1 + 1 = 2, the length), so
    // both are refused.
    const size_t split = value.find('\\');
    return split != 0 && split != std::string::npos && split + 1 != value.size();
}

// --count and --length take a positive number, the feature words any 32-bit one.
bool ApplyNumberOption(TsCliResult* r, const std::string& name, const std::string& value) {
    TsCliOptions& o = r->options;
    unsigned long n = 0;
    std::string error;
    // Zero is a legal feature word, so a separate flag records that the option was given; the
    // value alone could not tell that.
    if (name == "--feature-set1" || name == "--feature-set2") {
        if (!TsParseNumber(value, &n, &error)) return Fail(r, name + ": " + error);
        if (name == "--feature-set1") {
            o.hasFeatureSet1 = true;
            o.featureSet1 = n;
        } else {
            o.hasFeatureSet2 = true;
            o.featureSet2 = n;
        }
        return true;
    }
    // The parser's own message is dropped here, so text that is no number and a plain 0 get the
    // same answer.
    if (!TsParseNumber(value, &n, &error) || n == 0) {
        return Fail(r, name + " takes a positive number, not \"" + value + "\"");
    }
    if (name == "--length" && n > kTsMaxBinaryBytes) {
        return Fail(r, "--length takes 1 to " + std::to_string(kTsMaxBinaryBytes) + ", not " + value);
    }
    (name == "--count" ? o.count : o.length) = n;
    return true;
}

bool ApplyOption(TsCliResult* r, const std::string& name, const std::string& value, std::vector<std::string>* seen) {
    TsCliOptions& o = r->options;
    // Repeating one of these switches changes nothing, so they are neither refused as duplicates
    // nor entered in seen, and CheckOptionsApply therefore never meets them. The rest are compared
    // by name without the value: "--store=user --store it" is refused as given twice.
    if (name != "--help" && name != "-h" && name != "--json" && name != "--version") {
        if (std::find(seen->begin(), seen->end(), name) != seen->end()) return Fail(r, name + " is given twice");
        seen->push_back(name);
    }
    if (name == "--json") {
        o.json = true;
    } else if (name == "--help" || name == "-h") {
        o.help = true;
    } else if (name == "--version") {
        o.version = true;
    } else if (name == "--all") {
        o.all = true;
    } else if (name == "--show-origin") {
        o.showOrigin = true;
    } else if (name == "--location") {
        if (value == "it-admin") {
            o.itAdmin = true;
        } else if (value != "default") {
            return Fail(r, "--location takes it-admin or default, not \"" + value + "\"");
        }
    } else if (name == "--store") {
        int store;
        if (!TsParseStoreName(value, &store)) {
            return Fail(r, "--store takes user, it, adapter, it-tool or system, not \"" + value + "\"");
        }
        // What is kept is the name TsStoreName gives for the store, not the word typed.
        // CheckOperands reads an empty string as no --store given.
        o.store = TsStoreName(store);
    } else if (name == "--kind") {
        SETTING_TYPE kind;
        if (!TsParseKindName(value, &kind)) {
            return Fail(r, "--kind takes flag, number, text or binary, not \"" + value + "\"");
        }
        o.kind = TsKindName(kind);
    } else if (name == "--count" || name == "--length" || name == "--feature-set1" || name == "--feature-set2") {
        return ApplyNumberOption(r, name, value);
    } else if (name == "--user") {
        if (!IsDomainAndName(value)) return Fail(r, "--user takes DOMAIN\\NAME, not \"" + value + "\"");
        o.user = value;
    } else if (name == "--bin-dir" || name == "--install-dir") {
        // ReadOptions lets "--bin-dir=" through with an empty value, and CheckOperands takes an
        // empty folder as not given, so it is refused here with a message of its own.
        if (value.empty()) return Fail(r, name + " takes a folder");
        (name == "--bin-dir" ? o.binDir : o.installDir) = value;
    } else {
        return Fail(r, "unknown option " + name);
    }
    return true;
}
}  // namespace

// The match is exact, case included. The result points into the static table: the caller must not
// free it, and null means no such command.
const TsCommand* TsFindCommand(const std::string& name) {
    for (const TsCommand& c : Commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Derived from the table on the first call and in its order, so a command added there becomes a
// candidate for the typo hint without a second list to keep.
const std::vector<std::string>& TsCommandNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const TsCommand& c : Commands()) n.push_back(c.name);
        return n;
    }();
    return names;
}

namespace {
// Applies every option word of args; the other words, the command and its
// operands, go to *words in order. After "--" every word is an operand.
bool ReadOptions(const std::vector<std::string>& args, TsCliResult* r, std::vector<std::string>* words,
                 std::vector<std::string>* seen) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" is taken out. After it the flag is set, so a second one is passed on
        // as an operand.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !IsOptionWord(arg)) {
            words->push_back(arg);
            continue;
        }
        std::string name = arg;
        std::string value;
        // The split is at the first "=", so the value may hold more of them: "--bin-dir=/a=b"
        // gives the name --bin-dir and the value "/a=b".
        const size_t eq = arg.find('=');
        const bool hasValue = eq != std::string::npos;
        if (hasValue) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Unknown names are not in the list either and count as taking no value: "--foo=1" stops
        // below with that message, while "--foo" goes on to ApplyOption and is refused as unknown.
        const bool takesValue = std::find(ValueOptions().begin(), ValueOptions().end(), name) != ValueOptions().end();
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size()) return Fail(r, name + " needs a value");
            // The next word is used whatever it looks like, so "--count --json" tries --json as
            // the number. Advancing i keeps the loop from reading the word again as an option or
            // operand.
            value = args[++i];
        } else if (!takesValue && hasValue) {
            return Fail(r, name + " takes no value");
        }
        if (!ApplyOption(r, name, value, seen)) return false;
    }
    return true;
}

// The first word is the command; "help COMMAND" asks for that command's help.
void TakeCommand(const std::vector<std::string>& words, TsCliOptions* o) {
    if (!words.empty()) {
        o->command = words[0];
        o->positional.assign(words.begin() + 1, words.end());
    }
    // "help get" becomes command get with help set, the same as "get --help". "help" alone leaves
    // an empty command, for which TsHelpText gives the general text. Words after the named command
    // are dropped.
    if (o->command == "help") {
        o->help = true;
        o->command = o->positional.empty() ? std::string() : o->positional[0];
        o->positional.clear();
    }
}

// The division drops the remainder, so the third overtakes the fixed 2 only from nine letters on:
// 5 / 3 is 1 and the limit stays 2, while 9 / 3 raises it to 3.
std::string UnknownCommandMessage(const std::string& command) {
    // A slip of one or two letters (a third of a long word) is a typo;
    // anything further off is not worth a guess.
    std::vector<std::string> near =
        TsClosestWords(command, TsCommandNames(), 2, std::max<size_t>(2, command.size() / 3));
    std::string hint;
    // near[0] serves as the nearest word, so the loop needs the list sorted by distance. Two words
    // at distance 1 are both named; with distances 1 and 2 it stops after the first.
    for (size_t i = 0; i < near.size(); ++i) {
        // Only the nearest are worth naming: a tie, not a runner-up.
        if (i && TsEditDistance(command, near[i]) > TsEditDistance(command, near[0])) break;
        hint += (i ? " or " : "") + near[i];
    }
    return "unknown command \"" + command + "\"" + (hint.empty() ? "" : "; did you mean " + hint + "?") +
           " (try --help)";
}

// Every option given must be a global one or one of the command's own.
bool CheckOptionsApply(const TsCommand& spec, const std::vector<std::string>& seen, TsCliResult* r) {
    // For example, "list --count 3" fails with "--count does not apply to list". --location is the
    // one entry of seen that every command takes.
    for (const std::string& name : seen) {
        if (name == "--location") continue;
        if (std::find(spec.options.begin(), spec.options.end(), name) == spec.options.end()) {
            return Fail(r, name + " does not apply to " + r->options.command);
        }
    }
    return true;
}

// The operands and the options a command cannot do without.
bool CheckOperands(const TsCommand& spec, TsCliResult* r) {
    const TsCliOptions& o = r->options;
    // Either option selects the store-wide form, so "reset --store user" and "reset --all" are
    // answered with that form's usage line, not with the one for "reset SETTING".
    if (o.command == "reset" && (o.all || !o.store.empty())) {
        if (!o.all || o.store.empty()) return Fail(r, "usage: tolvar-settings reset --all --store STORE");
        if (!o.positional.empty()) return Fail(r, "reset --all takes no SETTING");
        return true;
    }
    if (o.positional.size() != spec.operands) return Fail(r, std::string("usage: tolvar-settings ") + spec.synopsis);
    if (o.command == "install" && (o.binDir.empty() || o.installDir.empty())) {
        return Fail(r, "install needs --bin-dir and --install-dir");
    }
    return true;
}
}  // namespace

TsCliResult TsParseCommandLine(const std::vector<std::string>& args) {
    TsCliResult r;
    TsCliOptions& o = r.options;
    std::vector<std::string> words;
    std::vector<std::string> seen;
    // Nothing after this runs on a bad option, so "--help" next to an unknown option is still an
    // error.
    if (!ReadOptions(args, &r, &words, &seen)) return r;
    TakeCommand(words, &o);
    // Help and the version need no command, and when one is named, only that
    // it exists.
    if (o.command.empty()) {
        if (o.help || o.version) {
            r.ok = true;
        } else {
            Fail(&r, "no command given (try --help)");
        }
        return r;
    }
    const TsCommand* spec = TsFindCommand(o.command);
    if (!spec) {
        Fail(&r, UnknownCommandMessage(o.command));
        return r;
    }
    // Returning before the two checks lets "get --help" pass without its SETTING, and options
    // foreign to the command are not refused either.
    if (o.help || o.version) {
        r.ok = true;
        return r;
    }
    // The order decides the message: && skips the operand check once an option does not apply, and
    // a second Fail would overwrite the first text.
    r.ok = CheckOptionsApply(*spec, seen, &r) && CheckOperands(*spec, &r);
    return r;
}

std::string TsHelpText(const std::string& command) {
    if (command.empty()) {
        std::string text =
            "usage: tolvar-settings [--location it-admin] [--json] COMMAND [ARGS]\n"
            "\n"
            "Reads and changes the wireless suite's settings through the settings library.\n"
            "\n"
            "Commands:\n";
        // The list follows the table, so a new entry appears in the general help by itself.
        for (const TsCommand& s : Commands()) text += std::string("  ") + s.synopsis + "\n";
        text +=
            "\n"
            "SETTING is the identifier's name with or without SETTING_ (HIDE_TRAY_ICON),\n"
            "its key (HideTrayIcon) or its number (407), in any case.\n"
            "\n"
            "Options:\n"
            "  --location it-admin  use the IT-administration files; changes are not announced\n"
            "  --json               machine-readable output\n"
            "  --help               this text; COMMAND --help for one command\n"
            "  --version            the tool's version\n"
            "\n"
            "Exit status: 0 success, 1 a settings error, 2 a usage error.\n";
        return text;
    }
    const TsCommand* spec = TsFindCommand(command);
    // An empty string stands for an unknown command. A command that passed TsParseCommandLine is
    // in the table and does not end here.
    if (!spec) return std::string();
    return std::string("usage: tolvar-settings [--location it-admin] [--json] ") + spec->synopsis + "\n\n" +
           spec->details;
}
