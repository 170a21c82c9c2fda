// The oxtarn command: makes and tries the tagged Base64 text the plug-in
// reads, through the same core, so that what it says is what an installer
// will do. `oxtarn call REQUEST` plays the installer's part: it pushes REQUEST
// on a host stack, calls the plug-in function and exits 0, reporting nothing,
// as an installer would see it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "plugin/export.h"

#ifndef OXTARN_VERSION
#error "OXTARN_VERSION comes from the project's version in CMake"
#endif

namespace oxtarn::tool {
namespace {

constexpr int kInstallerStringSize = 1024;

constexpr char kUsage[] = "usage: oxtarn {pack|extract|check|call} ARGS... (oxtarn help for more)";
constexpr char kHelpUsage[] = "usage: oxtarn help [pack|extract|check|call]";
constexpr char kCallUsage[] = "usage: oxtarn call \"|INPUT|TAG|OUTPUT|\"";

constexpr char kHelp[] =
    "usage: oxtarn COMMAND ARGS...\n"
    "\n"
    "Makes and tries the tagged Base64 text that the oxtarn NSIS plug-in reads,\n"
    "through the plug-in's own code.\n"
    "\n"
    "commands:\n"
    "  pack FILE                 write FILE as a <TAG> Base64 block </TAG>\n"
    "  extract INPUT TAG OUTPUT  extract as oxtarn::Extract does, and say whether it worked\n"
    "  check INPUT TAG           say what the plug-in would do with INPUT, writing nothing\n"
    "  call \"|INPUT|TAG|OUTPUT|\" run one request exactly as an installer does\n"
    "  help [COMMAND]            describe oxtarn, or COMMAND\n"
    "\n"
    "`oxtarn help COMMAND`, `oxtarn COMMAND --help` and `oxtarn COMMAND -h` describe\n"
#if defined(_WIN32)
    "a command, as does `oxtarn COMMAND /?`; `oxtarn --version` (-V, version)\n"
    "prints the version. Exit codes: 0 done, 1 failed (or, for check, a block\n"
    "oxtarn::Extract would refuse), 2 a usage error.\n"
#else
    "a command; `oxtarn --version` (-V, version) prints the version. Exit codes:\n"
    "0 done, 1 failed (or, for check, a block oxtarn::Extract would refuse), 2 a\n"
    "usage error.\n"
#endif
    ;

constexpr char kCallHelp[] =
    "usage: oxtarn call \"|INPUT|TAG|OUTPUT|\"\n"
    "\n"
    "Pushes the request on an installer's string stack and calls the plug-in\n"
    "function, exactly as an installer's `oxtarn::Oxtarn` call does. Like the\n"
    "plug-in it reports nothing and always exits 0; `oxtarn extract` reports.\n"
    "It warns on standard error only when the request lacks a \"|\" (most often the\n"
    "closing one), which leaves the plug-in without an output name.\n";

// Builds a one-entry stack as an installer would (the entry is released by the
// plug-in) and calls it.
int Call(const char* request) {
  const size_t length = std::strlen(request);
  const size_t stringSize = length + 1 > kInstallerStringSize ? length + 1 : kInstallerStringSize;
  auto* entry =
      static_cast<oxtarn::HostStackEntry*>(std::calloc(1, sizeof(oxtarn::HostStackEntry) + stringSize));
  if (entry == nullptr) return 0;
  std::memcpy(entry->text, request, length);
  oxtarn::HostStackEntry* top = entry;
  Oxtarn(nullptr, static_cast<int>(stringSize), nullptr, &top, nullptr);
  // A request the plug-in did not take stays the caller's to release.
  std::free(top);
  return 0;
}

int RunCall(const Arguments& args);

// The plug-in takes a field only when a "|" follows it, so a request without
// its closing "|" has no output name and writes nothing, silently. The
// command says so, on standard error; the call itself stays as the plug-in's.
void WarnOfShortRequest(const std::string& request) {
  size_t separators = 0;
  for (char c : request) separators += c == '|';
  if (separators >= 4) return;
  std::fprintf(stderr,
               "oxtarn call: warning: the request holds %s \"|\" of the 4 in \"|INPUT|TAG|OUTPUT|\"%s: "
               "the plug-in finds no output name and writes nothing\n",
               std::to_string(separators).c_str(),
               request.empty() || request.back() != '|' ? " (the closing \"|\" is missing)" : "");
}

// `oxtarn help [COMMAND]`: the same text as `oxtarn COMMAND --help`.
int RunHelp(const Arguments& args) {
  if (args.empty() || (args.size() == 1 && (args[0] == "help" || IsHelp(args[0])))) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (args.size() != 1) return UsageError("help", "names one command", kHelpUsage);
  const Arguments help = {"--help"};
  if (args[0] == "pack") return RunPack(help);
  if (args[0] == "extract") return RunExtract(help);
  if (args[0] == "check") return RunCheck(help);
  if (args[0] == "call") return RunCall(help);
  return UsageError("help", "no command \"" + args[0] + "\"", kHelpUsage);
}

int RunCall(const Arguments& args) {
  if (args.size() == 1 && IsHelp(args[0])) {
    std::fputs(kCallHelp, stdout);
    return kExitOk;
  }
  if (args.size() != 1) return UsageError("call", "expects one request", kCallUsage);
  WarnOfShortRequest(args[0]);
  return Call(args[0].c_str());
}

}  // namespace

bool IsHelp(const std::string& arg) {
#if defined(_WIN32)
  // Windows commands take /? for help.
  if (arg == "/?") return true;
#endif
  return arg == "--help" || arg == "-h";
}

int UsageError(const char* command, const std::string& problem, const char* usage) {
  std::fprintf(stderr, "oxtarn %s: %s\n%s\n", command, problem.c_str(), usage);
  return kExitUsage;
}

}  // namespace oxtarn::tool

int main(int argc, char** argv) {
  using namespace oxtarn::tool;
#if defined(SIGXFSZ)
  // A file size limit is then a failed write ("File too large") that leaves
  // the old output, not a signal that ends the command mid-way.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", kUsage);
    return kExitUsage;
  }
  const std::string command = argv[1];
  const Arguments args(argv + 2, argv + argc);
  if (IsHelp(command) && args.empty()) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if ((command == "--version" || command == "-V" || command == "version") && args.empty()) {
    std::printf("oxtarn %s\n", OXTARN_VERSION);
    return kExitOk;
  }
  if (command == "pack") return RunPack(args);
  if (command == "extract") return RunExtract(args);
  if (command == "check") return RunCheck(args);
  if (command == "call") return RunCall(args);
  if (command == "help") return RunHelp(args);
  // base64's habit, "base64 -d": say which command decodes.
  if (command == "-d" || command == "--decode" || command == "-D") {
    std::fprintf(stderr,
                 "oxtarn: unknown command \"%s\": to decode, use oxtarn extract INPUT TAG OUTPUT\n%s\n",
                 command.c_str(), kUsage);
    return kExitUsage;
  }
  std::fprintf(stderr, "oxtarn: unknown command \"%s\"\n%s\n", command.c_str(), kUsage);
  return kExitUsage;
}
