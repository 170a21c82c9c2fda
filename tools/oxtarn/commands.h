// The subcommands of the oxtarn command. Each takes the arguments after its
// name and returns the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace oxtarn::tool {

using Arguments = std::vector<std::string>;

// Exit codes shared by the subcommands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int RunPack(const Arguments& args);
int RunExtract(const Arguments& args);
int RunCheck(const Arguments& args);

// Prints "oxtarn COMMAND: PROBLEM" and the command's usage line on standard
// error; returns kExitUsage.
int UsageError(const char* command, const std::string& problem, const char* usage);

// True for "-h" and "--help", and for "/?" in the Windows build.
bool IsHelp(const std::string& arg);

}  // namespace oxtarn::tool
