// oxtarn pack: a file as a tagged Base64 block, in the layout the plug-in
// reads back byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fileio/fileio.h"
#include "files.h"

namespace oxtarn::tool {
namespace {

constexpr char kUsage[] =
    "usage: oxtarn pack [--tag TAG] [--url-safe] [--width N] [--lf] [--append TEXT_FILE] [-o OUT] FILE";

constexpr char kHelp[] =
    "usage: oxtarn pack [--tag TAG] [--url-safe] [--width N] [--lf] [--append TEXT_FILE] [-o OUT] FILE\n"
    "\n"
    "Writes FILE (\"-\": standard input) as a block the plug-in extracts:\n"
    "  <TAG>\n"
    "  the Base64 of FILE, in lines of N digits\n"
    "  </TAG>\n"
    "each line ended by CR LF (LF with --lf). The output goes to standard output\n"
    "unless -o names a file (\"-\": standard output).\n"
    "\n"
    "  --tag TAG      the block's tag (default: data); it may not hold | < > * or\n"
    "                 control characters\n"
    "  --url-safe     the URL-safe alphabet (- and _ for + and /)\n"
    "  --width N      digits per line (default 76; 0: all digits on one line)\n"
    "  --lf           end lines with LF instead of CR LF\n"
    "  --append TEXT_FILE\n"
    "                 add the block at the end of TEXT_FILE, after a line break\n"
    "                 when TEXT_FILE does not end with LF. Without -o, TEXT_FILE\n"
    "                 itself is extended (\"-\": the text is read from standard\n"
    "                 input and written out with the block). TEXT_FILE must not\n"
    "                 already hold <TAG>, since the plug-in cuts the first one.\n"
    "  -o, --output OUT  write to OUT\n";

constexpr char kDefaultTag[] = "data";
constexpr size_t kDefaultWidth = 76;
constexpr size_t kMaxWidth = 1u << 30;

struct PackOptions {
  std::string tag = kDefaultTag;
  bool urlSafe = false;
  size_t width = kDefaultWidth;
  bool lineFeedOnly = false;
  bool append = false;
  std::string appendTo;
  bool haveOutput = false;
  std::string output;
  std::string file;
};

// The first byte a tag may not hold, or 0. A "|" cannot travel in a request,
// "<" and ">" would end the marker early, and a "*" makes the plug-in pass a
// prefix first instead of looking for the marker as written.
char ForbiddenTagByte(const std::string& tag) {
  for (char c : tag) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '|' || c == '<' || c == '>' || c == '*' || b < 0x20 || b == 0x7F) return c;
  }
  return 0;
}

bool ParseWidth(const std::string& text, size_t& width) {
  if (text.empty() || text.size() > 10) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value > kMaxWidth) return false;
  width = value;
  return true;
}

// Parses the arguments; returns -1 to go on, or the exit code to stop with.
int ParseArguments(const Arguments& args, PackOptions& options) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (IsHelp(arg)) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    // --name=value, or --name value for the options that take a value.
    std::string value;
    bool hasValue = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
      hasValue = true;
    }
    const bool takesValue =
        arg == "--tag" || arg == "--width" || arg == "--append" || arg == "-o" || arg == "--output";
    if (takesValue && !hasValue) {
      if (i + 1 == args.size()) return UsageError("pack", arg + " needs a value", kUsage);
      value = args[++i];
    } else if (!takesValue && hasValue) {
      return UsageError("pack", arg + " takes no value", kUsage);
    }
    if (arg == "--tag") {
      options.tag = value;
      if (const char bad = ForbiddenTagByte(value)) {
        const std::string shown =
            static_cast<unsigned char>(bad) < 0x20 ? "a control character" : std::string("\"") + bad + "\"";
        return UsageError("pack", "the tag may not hold " + shown, kUsage);
      }
    } else if (arg == "--width") {
      if (!ParseWidth(value, options.width)) {
        return UsageError("pack", "--width needs a number of digits from 0 to 1073741824", kUsage);
      }
    } else if (arg == "--append") {
      options.append = true;
      options.appendTo = value;
    } else if (arg == "-o" || arg == "--output") {
      options.haveOutput = true;
      options.output = value;
    } else if (arg == "--url-safe") {
      options.urlSafe = true;
    } else if (arg == "--lf") {
      options.lineFeedOnly = true;
    } else {
      return UsageError("pack", "unknown option " + arg, kUsage);
    }
  }
  if (files.size() != 1) {
    return UsageError("pack", files.empty() ? "names no FILE" : "takes one FILE", kUsage);
  }
  options.file = files[0];
  if (options.append && IsDash(options.file) && IsDash(options.appendTo)) {
    return UsageError("pack", "FILE and TEXT_FILE cannot both be standard input", kUsage);
  }
  return -1;
}

void AppendBase64(const std::string& data, bool urlSafe, size_t width, const std::string& lineBreak,
                  std::string& out) {
  const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t digits = (data.size() + 2) / 3 * 4;
  const size_t lines = width == 0 ? (digits > 0 ? 1 : 0) : (digits + width - 1) / width;
  out.reserve(out.size() + digits + lines * lineBreak.size());
  size_t column = 0;
  auto put = [&](char c) {
    out += c;
    if (++column == width) {
      out += lineBreak;
      column = 0;
    }
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t left = data.size() - i;
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                       (left > 2 ? uint32_t{bytes[i + 2]} : 0u);
    put(alphabet[(n >> 18) & 63]);
    put(alphabet[(n >> 12) & 63]);
    put(left > 1 ? alphabet[(n >> 6) & 63] : '=');
    put(left > 2 ? alphabet[n & 63] : '=');
  }
  if (column != 0) out += lineBreak;
}

}  // namespace

int RunPack(const Arguments& args) {
  PackOptions options;
  const int stop = ParseArguments(args, options);
  if (stop >= 0) return stop;

  std::string payload, reason;
  if (!ReadWhole(options.file, payload, reason)) {
    std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.file).c_str(), reason.c_str());
    return kExitFailed;
  }
  const std::string lineBreak = options.lineFeedOnly ? "\n" : "\r\n";
  const std::string startMarker = "<" + options.tag + ">";

  std::string text;
  if (options.append) {
    if (!ReadWhole(options.appendTo, text, reason)) {
      std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.appendTo).c_str(), reason.c_str());
      return kExitFailed;
    }
    const size_t earlier = text.find(startMarker);
    if (earlier != std::string::npos) {
      std::fprintf(stderr,
                   "oxtarn: %s already holds \"%s\" at byte %s; the plug-in would cut that block, "
                   "not the new one\n",
                   Shown(options.appendTo).c_str(), startMarker.c_str(), std::to_string(earlier).c_str());
      return kExitFailed;
    }
  }
  const size_t kept = text.size();  // what an in-place append leaves as it is
  if (!text.empty() && text.back() != '\n') text += lineBreak;
  text += startMarker;
  text += lineBreak;
  AppendBase64(payload, options.urlSafe, options.width, lineBreak, text);
  text += "</" + options.tag + ">";
  text += lineBreak;
  if (text.size() > kMaxContentSize) {
    std::fprintf(stderr, "oxtarn: the packed text would be %s bytes; the plug-in reads at most %s\n",
                 std::to_string(text.size()).c_str(), std::to_string(kMaxContentSize).c_str());
    return kExitFailed;
  }

  const bool inPlace = options.append && !options.haveOutput && !IsDash(options.appendTo);
  const std::string target = inPlace ? options.appendTo : options.haveOutput ? options.output : "-";
  const bool written =
      inPlace ? WriteWhole(target, text.substr(kept), true, reason) : WriteWhole(target, text, false, reason);
  if (!written) {
    std::fprintf(stderr, "oxtarn: cannot write %s: %s\n",
                 IsDash(target) ? "standard output" : Shown(target).c_str(), reason.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace oxtarn::tool
