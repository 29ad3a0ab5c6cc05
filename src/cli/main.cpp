// SPDX-License-Identifier: MIT
// vantix-update-cli: the updater for scripts, servers without a display, support and checks.
//
//   vantix-update-cli [--lang en|zh] [--verbose] [--emulate MODEL[,MODEL...]|replay:FILE]
//                     [--record FILE] COMMAND [ARGS]
//     list [--json]
//     info IMAGE|DIR [--json] [--device ID]
//     update IMAGE|--images DIR [-y|--yes] [--allow-older] [--allow-reinstall] [--timeout SECONDS]
//                  [--device ID | --all [--wait]] [--report FILE] [--no-history]
//     history [--json | --csv] [--device ID] [--since DATE] [--limit N]
//     sample-image FILE                        (with --emulate MODEL)
// The global options may stand before or after the command.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/command_language.h"
#include "cli/commands.h"
#include "cli/json_failure.h"
#include "cli/machine.h"
#include "cli/stamped_debug.h"
#include "platform/console_main.h"
#include "platform/portable/stderr_debug_output.h"
#include "platform/portable/utf8_path.h"
#include "platform/system_ports.h"
#include "sim/emulated_models.h"

namespace {

/// Each diagnostic line goes to both outputs.
class TwoDebugOutputs final : public vantix::DebugOutput {
 public:
  TwoDebugOutputs(vantix::DebugOutput& first, vantix::DebugOutput& second)
      : first_(first), second_(second) {}
  void write(std::string_view text) override {
    first_.write(text);
    second_.write(text);
  }

 private:
  // Both outputs are borrowed and must outlive this object; runCommand gets that by its order of
  // declarations.
  vantix::DebugOutput& first_;
  vantix::DebugOutput& second_;
};

/// The words the command line knows, for naming an unknown one and suggesting the nearest.
const std::vector<std::string> kCommands{"list", "info", "update", "history", "sample-image"};
// An option added to the parser below must be listed here too: checkWords runs first and refuses a
// name that is missing, so CLI11 would never see it. Short forms need entries of their own,
// because the words are compared whole.
const std::vector<std::string> kOptions{"--lang",
                                        "--verbose",
                                        "--emulate",
                                        "--record",
                                        "--help",
                                        "-h",
                                        "--version",
                                        "-V",
                                        "--json",
                                        "--yes",
                                        "-y",
                                        "--timeout",
                                        "--allow-older",
                                        "--allow-reinstall",
                                        "--device",
                                        "--all",
                                        "--report",
                                        "--no-history",
                                        "--csv",
                                        "--since",
                                        "--limit",
                                        "--images",
                                        "--wait"};
/// The options that take a value (as the next argument, or after '=').
const std::vector<std::string> kValueOptions{"--lang",    "--emulate", "--record",
                                             "--timeout", "--device",  "--report",
                                             "--since",   "--limit",   "--images"};

bool among(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

/// The edit distance between two words.
std::size_t distance(const std::string& a, const std::string& b) {
  // One row of the Levenshtein table is kept instead of the whole table: when round i begins,
  // row[j] is the distance between the first i - 1 bytes of `a` and the first j of `b`. Bytes are
  // counted, not characters, so one wrong Chinese character can cost several edits.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left is kept apart, because row[j - 1] has already been overwritten
    // with this round's value when it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three candidates are dropping a byte of `a`, adding a byte of `b`, and replacing one
      // by the other, which is free when they are equal. "lst" and "list" come to 1: only the "i"
      // has to be added.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

/// The known word nearest to `word`, when one is near enough to be meant.
std::optional<std::string> nearest(const std::vector<std::string>& words, const std::string& word) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : words) {
    const std::size_t d = distance(word, candidate);
    // Strictly smaller, so of several equally near words the one listed first is suggested.
    if (!best || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // Two edits are accepted, or a third of the word's length if that is more. "udpate" is 2 away
  // from "update" and gets the suggestion; a word of 12 bytes may be 4 away.
  if (best && bestDistance <= std::max<std::size_t>(2, word.size() / 3)) {
    return best;
  }
  return std::nullopt;
}

/// Names an unknown word on standard error, with the nearest known one; returns kExitUsage.
int unknownWord(vantix::UiLanguage& language, vantix::cli::CliText what, const std::string& word,
                const std::vector<std::string>& known) {
  using namespace vantix::cli;
  std::string line = cliText(language, what, {printableName(word)});
  if (const auto suggestion = nearest(known, word)) {
    // Chinese sentences follow each other without a space.
    line +=
        (chineseTexts(language) ? "" : " ") + cliText(language, CliText::DidYouMean, {*suggestion});
  }
  // Recorded ahead of the hint about the help: the JSON object keeps the first line said, and that
  // has to be the one naming the word.
  json_failure::said(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  sayLine(stderr, language, CliText::SeeHelp);
  return kExitUsage;
}

/// A usage error found in the words themselves, before a command is known: with --json among
/// them, the error's object is printed all the same. Returns `exitCode`.
int endOfUnparsedWords(int argc, char** argv, int exitCode, std::string_view message = {}) {
  using namespace vantix::cli;
  const auto isJson = [](const char* arg) { return arg == std::string_view("--json"); };
  // No parsed flag can be relied on here, so the raw words are searched. Without --json the exit
  // code is passed through and standard output stays empty.
  if (!std::any_of(argv + 1, argv + argc, isJson)) {
    return exitCode;
  }
  // run() sets this flag only after a successful parse; unless it is set here, finish would print
  // nothing.
  json_failure::requested(true);
  json_failure::note("usage");
  // Only the first line said is kept, so the empty default message leaves the line that
  // unknownWord recorded in place.
  json_failure::said(message);
  return json_failure::finish(exitCode);
}

/// Looks at the words before CLI11 does: an unknown command or option is named with the
/// nearest known one, and a missing command is told. Sets `lang` from --lang for the texts.
std::optional<int> checkWords(int argc, char** argv, vantix::UiLanguage& language) {
  using namespace vantix::cli;
  bool command = false;
  bool helpOrVersion = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is no option, whatever it looks like, and is left to the parser.
    if (arg == "--") {
      break;
    }
    // A lone "-" is too short to be an option and is looked at as a plain word.
    if (arg.size() > 1 && arg[0] == '-') {
      // "--lang=zh" is looked up as "--lang". Without a '=' find gives npos, and substr then
      // returns the whole word.
      const std::string name = arg.substr(0, arg.find('='));
      if (!among(kOptions, name)) {
        return unknownWord(language, CliText::UnknownOption, name, kOptions);
      }
      // Help and version are complete without a command, so the check after the loop has to know
      // that one of them was seen.
      helpOrVersion =
          helpOrVersion || name == "--help" || name == "-h" || name == "--version" || name == "-V";
      // Skips a value that stands in the next argument: in `--lang zh list` the word zh would
      // otherwise be refused as an unknown command. With `--lang=zh` the name differs from the
      // argument, nothing is skipped, and `list` is looked at next.
      if (among(kValueOptions, name) && name == arg) {
        ++i;
      }
      continue;
    }
    // Only the first plain word can be the command. Later ones are file names and the like, which
    // the parser judges.
    if (!command) {
      if (!among(kCommands, arg)) {
        return unknownWord(language, CliText::UnknownCommand, arg, kCommands);
      }
      command = true;
    }
  }
  if (!command && !helpOrVersion) {
    sayLine(stderr, language, CliText::CommandRequired);
    sayLine(stderr, language, CliText::SeeHelp);
    return kExitUsage;
  }
  // Nothing to complain about yet; the caller goes on to the real parse.
  return std::nullopt;
}

/// The value of --lang among the arguments, before they are parsed (the texts of parse
/// errors depend on it).
std::string langArgument(int argc, char** argv) {
  std::string lang;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      break;
    }
    // The last --lang counts, and one with nothing after it changes nothing. The value is not
    // checked here: the parser refuses anything but en and zh later, but texts may be needed
    // before that.
    if (arg == "--lang" && i + 1 < argc) {
      lang = argv[++i];
    } else if (arg.rfind("--lang=", 0) == 0) {
      // 7 is the length of "--lang=".
      lang = arg.substr(7);
    }
  }
  return lang;
}

/// The emulated models, for naming them: "rom, rom-0183, ...".
std::string knownModels() {
  std::string names;
  for (const std::string& name : vantix::sim::emulatedModelNames()) {
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

/// `--emulate replay:FILE` and `replay-fast:FILE`: the recording FILE (the whole rest of the
/// value, commas included) and whether its delays are kept.
struct ReplayChoice {
  std::string file;
  bool keepDelays = true;
};
// Gives nothing when the value is a list of models. "replay-fast:a,b.jsonl" gives the file
// "a,b.jsonl" with keepDelays false.
std::optional<ReplayChoice> replayChoice(const std::string& emulate) {
  // The order of the two prefixes does not matter: after "replay" one goes on with ':' and the
  // other with '-', so no value begins with both.
  for (const auto& [prefix, keepDelays] :
       {std::pair<std::string, bool>{"replay:", true}, {"replay-fast:", false}}) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    if (emulate.rfind(prefix, 0) == 0) {
      return ReplayChoice{emulate.substr(prefix.size()), keepDelays};
    }
  }
  return std::nullopt;
}

// Cuts at each comma and keeps empty parts: "rom,rom-0183" gives two names, "rom," gives "rom" and
// an empty one. An empty list gives one empty name, never an empty vector, so a caller that has to
// tell "none" must test the text itself.
std::vector<std::string> splitModels(const std::string& list) {
  std::vector<std::string> models;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // After the last comma find gives npos. npos - start is still larger than what is left, and
    // substr shortens it to the rest of the list.
    models.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) {
      return models;
    }
    start = comma + 1;
  }
}

/// `sample-image FILE`: the demo's image for the one emulated model, an upgrade over the
/// version that model reports, written to FILE.
int writeSampleImage(vantix::UiLanguage& language, const std::string& model,
                     const std::string& file) {
  using namespace vantix::cli;
  const std::vector<std::string> models = splitModels(model);
  // The empty text needs its own test, because splitting it still yields one element.
  if (model.empty() || models.size() != 1) {
    sayLine(stderr, language, CliText::SampleNeedsModel);
    return kExitUsage;
  }
  const std::vector<std::uint8_t> bytes = vantix::sim::demoImageFor(model);
  std::ofstream out(vantix::pathFromUtf8(file), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, because bytes may wait in the buffer until then and a full
  // disk may show only when they are flushed. A failed open or write leaves the stream in a failed
  // state as well, so the one test below covers all three steps.
  out.close();
  const bool written = static_cast<bool>(out);
  if (!written) {
    sayLine(stderr, language, CliText::SampleNotWritten, {printableName(file)});
    return kExitFailed;
  }
  sayLine(stdout, language, CliText::SampleWritten, {printableName(file), model});
  return kExitOk;
}

/// The Chinese help texts of the options and commands.
struct Words {
  const char* name;  ///< an option's name as CLI11 gives it, or a command's
  const char* chinese;
};
// The table is searched from the top by exact name. An option goes by its first long name with the
// dashes, a positional by its own name. A key made of a command and an option, such as "info
// --device", replaces the shared text for that command only. A name without an entry keeps its
// English description, so a new option needs a line here to be translated.
constexpr Words kWords[] = {
    {"vantix-update-cli", "Vantix 游戏手柄和接收器的固件升级程序"},
    {"--lang", "文本的语言（默认：由区域设置决定）"},
    {"--verbose", "把诊断信息写到标准错误输出，每行带有时间"},
    {"--emulate",
     "使用模拟设备代替本机的设备，逗号分隔的模型列表中每个模型一个；"
     "replay:FILE 回放记录 FILE 中的设备（replay-fast:FILE 不保留记录中的延迟）"},
    {"--record", "把与设备之间往来的每个报告记录到 FILE（JSON Lines），用于报告问题"},
    {"--help", "显示帮助并退出"},
    {"--version", "显示版本并退出"},
    {"list", "列出已连接的、本程序支持的设备"},
    {"info", "说明映像文件的文件头内容和它适用的设备系列，或文件夹中每个映像的用途"},
    {"update", "用 IMAGE 更新已连接的设备"},
    {"history", "显示更新历史中保存的更新记录，最新的在前"},
    {"sample-image", "配合 --emulate MODEL：写出一个可以更新该模拟设备的映像 FILE"},
    {"--json", "输出 JSON"},
    {"IMAGE", "固件映像（*.dat）"},
    {"--images", "代替 IMAGE：每个设备使用 DIR 中为它制作的、版本最高的映像"},
    {"--yes", "不询问，直接确认更新"},
    {"--allow-older", "配合 --yes 或 --all：允许比设备固件旧的映像，或版本未知的设备"},
    {"--allow-reinstall", "配合 --yes 或 --all：允许安装设备已有的版本"},
    {"--device", "要更新的设备：编号或路径、USB 端口，或 厂商:产品（见 list）；连接多个设备时必需"},
    {"info --device",
     "另外说明映像是否适用于这个设备（编号或路径、USB 端口，或 厂商:产品），"
     "不适用时说明原因"},
    {"--wait",
     "配合 --all：更新完已连接的设备后继续等待，每插入一个映像适用的设备就更新它，"
     "直到按 Ctrl-C"},
    {"--all", "同时更新映像适用的每个已连接设备（只询问一次）"},
    {"--timeout",
     "1 到 86400 秒（默认 120）：传输前搜索和询问设备的时间上限（等待回答的时间不计）；"
     "传输中设备没有进展的时间上限"},
    {"--report", "运行结束时把记录（包括跳过的设备）写到 FILE：CSV，文件名以 .json 结尾时为 JSON"},
    {"--no-history", "不在更新历史中记录这次更新（也可用 VANTIX_HISTORY=off）"},
    {"--csv", "输出带表头的 CSV"},
    {"--since", "只显示在 DATE（UTC）当天或之后开始的记录：YYYY-MM-DD 或 YYYY-MM-DDTHH:MM"},
    {"--limit", "只显示最新的 N 条记录"},
    {"FILE", "映像写到哪里"},
};
/// The help in Chinese: the descriptions of the program, its commands and their options, by
/// the options' names, and the help's own words.
void useChineseHelp(CLI::App& app) {
  const auto chinese = [](const std::string& name) -> const char* {
    for (const Words& words : kWords) {
      if (name == words.name) {
        return words.chinese;
      }
    }
    return nullptr;
  };
  // A std::function instead of auto, because the lambda has to call itself by name for the
  // subcommands.
  const std::function<void(CLI::App&)> translate = [&](CLI::App& command) {
    if (const char* text = chinese(command.get_name())) {
      command.description(text);
    }
    for (CLI::Option* option : command.get_options()) {
      // get_lnames gives the long names without dashes, so "-y,--yes" is looked up as "--yes". A
      // positional such as IMAGE has no long name and goes by get_name.
      const std::string longName =
          option->get_lnames().empty() ? option->get_name() : "--" + option->get_lnames().front();
      // A command's own meaning of a shared option name comes first.
      const char* own = chinese(command.get_name() + " " + longName);
      if (const char* text = own != nullptr ? own : chinese(longName)) {
        option->description(text);
      }
      // The group is the heading under which the help lists the option.
      option->group("选项");
    }
    // The empty filter matters: with it CLI11 returns all subcommands, while the call without an
    // argument returns only those already parsed, and nothing has been parsed yet.
    for (CLI::App* sub : command.get_subcommands({})) {
      translate(*sub);
    }
  };
  translate(app);
  // Subcommands took over this formatter from the app when they were added, so the labels set here
  // show in their help too.
  auto formatter = app.get_formatter();
  formatter->label("Usage", "用法");
  formatter->label("OPTIONS", "选项");
  formatter->label("SUBCOMMAND", "命令");
  formatter->label("SUBCOMMANDS", "命令");
  formatter->label("REQUIRED", "必需");
  formatter->label("Positionals", "参数");
  formatter->label("Excludes", "不能与之同用");
}

/// A parse error in Chinese, by its kind; a validator's own text is Chinese already.
void sayParseErrorInChinese(const CLI::ParseError& error, vantix::UiLanguage& language) {
  using namespace vantix::cli;
  std::string what;
  // These classes are siblings under ParseError, none derived from another, so the order of the
  // tests is free.
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    what = "缺少必需的参数或选项。";
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    what = "有多余的参数。";
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    what = "这些选项不能同时使用。";
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    what = "选项缺少它的值。";
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    what = "选项的值无效。";
  } else {
    // A value refused by a validator ends up here, and its text is printed as it is.
    what = error.what();
  }
  std::fprintf(stderr, "%s\n", what.c_str());
  sayLine(stderr, language, CliText::SeeHelp);
}

/// What the command line was told: the global options, the command and its options.
struct Told {
  vantix::cli::GlobalOptions global;
  // Shared by `list` and `info`, since a run has just one command. `update` and `history` keep
  // flags of their own, and run() joins the three.
  bool json = false;
  std::string infoImage;
  // Empty when not given; `info` then needs no machine at all.
  std::string infoDevice;
  vantix::cli::UpdateOptions updateOptions;
  std::string sampleFile;
  vantix::cli::HistoryOptions historyOptions;
  // The five commands belong to the CLI::App, which must live as long as they are asked for
  // parsed(). They are null until the add functions have run, and runCommand uses them without a
  // test.
  CLI::App* list = nullptr;
  CLI::App* info = nullptr;
  CLI::App* update = nullptr;
  CLI::App* sample = nullptr;
  CLI::App* history = nullptr;
};

/// The options every command takes.
void addGlobalOptions(CLI::App& app, Told& told, vantix::cli::CommandLanguage& language) {
  using namespace vantix;
  using namespace vantix::cli;
  // CLI11 keeps references to these fields and fills them during the parse, so `told` must stay
  // where it is until then. The same goes for `language`, which the validator below captures.
  GlobalOptions& global = told.global;
  app.add_option("--lang", global.lang, "Language of the texts (default: from the locale)")
      ->check(CLI::IsMember({"en", "zh"}));
  app.add_flag("--verbose", global.verbose, "Write the diagnostic lines to standard error");
  std::string modelHelp =
      "Use emulated devices instead of the machine's, one of each model in a comma-separated "
      "list (";
  for (const auto& name : sim::emulatedModelNames()) {
    modelHelp += name + (name == sim::emulatedModelNames().back() ? ")" : ", ");
  }
  modelHelp +=
      "; replay:FILE plays the device of the recording FILE (replay-fast:FILE without its "
      "delays)";
  app.add_option("--emulate", global.emulate, modelHelp)
      ->check(CLI::Validator(
          [&language](std::string& value) {
            // Tested before the value is split, because a recording's path may contain commas.
            // Whether the file can be read shows only in chooseMachine.
            if (replayChoice(value)) {
              // For CLI11 an empty string means that the value is accepted; any other text is the
              // error.
              return std::string();
            }
            for (const std::string& model : splitModels(value)) {
              if (!among(sim::emulatedModelNames(), model)) {
                return cliText(language, CliText::UnknownModel, {model, knownModels()});
              }
            }
            return std::string();
          },
          "MODEL[,MODEL...]|replay:FILE"));
  app.add_option("--record", global.record,
                 "Write every report to and from the devices, with its time, to FILE (JSON "
                 "Lines), to show how a device behaves when reporting a problem");
}

/// `list` and `info`.
void addListAndInfo(CLI::App& app, Told& told) {
  bool& json = told.json;
  std::string& infoImage = told.infoImage;
  std::string& infoDevice = told.infoDevice;
  CLI::App* list = told.list =
      app.add_subcommand("list", "List the connected devices the updater serves");
  list->add_flag("--json", json, "Print a JSON array");

  CLI::App* info = told.info = app.add_subcommand(
      "info", "Tell what an image file's headers say, or what each image of a folder is for");
  info->add_option("IMAGE", infoImage, "Firmware image (*.dat), or a folder of images")->required();
  info->add_flag("--json", json, "Print JSON");
  info->add_option("--device", infoDevice,
                   "Also tell whether the image fits this device (its id or path, its USB port, "
                   "or vendor:product), and why not");
}

/// `update` and its options.
void addUpdate(CLI::App& app, Told& told, vantix::cli::CommandLanguage& language) {
  using namespace vantix::cli;
  UpdateOptions& updateOptions = told.updateOptions;
  CLI::App* update = told.update =
      app.add_subcommand("update", "Update the connected device with IMAGE");
  // Not marked as required, because --images can take its place. The parser refuses the two
  // together; runCommand refuses a call with neither.
  CLI::Option* imageOption =
      update->add_option("IMAGE", updateOptions.imagePath, "Firmware image (*.dat)");
  update
      ->add_option("--images", updateOptions.imagesDir,
                   "Instead of IMAGE: for each device, the image of DIR made for it with the "
                   "highest version")
      ->excludes(imageOption);
  update->add_flag("-y,--yes", updateOptions.assumeYes, "Confirm the update without asking");
  update->add_flag("--allow-older", updateOptions.allowOlder,
                   "With --yes or --all: allow an image older than the device's firmware, or a "
                   "device whose version is unknown");
  update->add_flag("--allow-reinstall", updateOptions.allowReinstall,
                   "With --yes or --all: allow the version the device has already");
  // Kept so that --all can exclude it, which is why --device has to be added first.
  CLI::Option* deviceOption =
      update->add_option("--device", updateOptions.device,
                         "The device to update: its id or path, its USB port, or vendor:product "
                         "(see list); needed when several are connected");
  update
      ->add_flag("--all", updateOptions.all,
                 "Update every connected device the image is for, all at once (asked once; "
                 "downgrades and reinstalls as with --yes)")
      ->excludes(deviceOption);
  // The parser lets --wait through without --all; runCommand refuses that with a text in the
  // user's language.
  update->add_flag("--wait", updateOptions.wait,
                   "With --all: after the devices connected, keep waiting and update each device "
                   "the image is for as it is plugged in, until Ctrl-C");
  update
      ->add_option("--timeout", updateOptions.timeoutSeconds,
                   "Seconds from 1 to 86400 (default 120): before the transfer, how long the "
                   "search and the probe may take (the question's wait for an answer does not "
                   "count); during it, how long a device may show no progress")
      ->check(CLI::Validator(
          [&language](std::string& value) {
            // Five digits at most reach stol, so it cannot throw for a number out of range.
            // Anything else becomes 0, which the range refuses: "86400" passes, "86401" and "0"
            // fail by their value, "100000" by its length, "-5" and "1.5" by their characters.
            const bool digits = !value.empty() && value.size() <= 5 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const long seconds = digits ? std::stol(value) : 0;
            return seconds >= 1 && seconds <= 86400 ? std::string()
                                                    : cliText(language, CliText::TimeoutRange);
          },
          "1..86400"));
  update->add_option("--report", updateOptions.report,
                     "When the run ends, write its records (devices skipped included) to FILE: "
                     "CSV, or JSON when FILE ends in .json");
  update->add_flag("--json", updateOptions.json,
                   "Print the outcome as JSON on standard output (with --all, one object with "
                   "each device's); the other lines go to standard error");
  update->add_flag("--no-history", updateOptions.noHistory,
                   "Keep no record of this update in the history (also VANTIX_HISTORY=off)");
}

/// `sample-image` and `history`.
void addSampleAndHistory(CLI::App& app, Told& told) {
  std::string& sampleFile = told.sampleFile;
  vantix::cli::HistoryOptions& historyOptions = told.historyOptions;
  CLI::App* sample = told.sample = app.add_subcommand(
      "sample-image", "With --emulate MODEL: write an image FILE that updates that emulated model");
  sample->add_option("FILE", sampleFile, "Where to write the image")->required();

  CLI::App* history = told.history =
      app.add_subcommand("history", "Show the update attempts kept in the history, newest first");
  // Kept so that --csv can exclude it: the history is printed in one format at a time.
  CLI::Option* historyJson =
      history->add_flag("--json", historyOptions.json, "Print a JSON array of the records");
  history->add_flag("--csv", historyOptions.csv, "Print CSV with a header row")
      ->excludes(historyJson);
  history->add_option("--device", historyOptions.device,
                      "Only the attempts on this device: its path, USB port or vendor:product");
  history->add_option("--since", historyOptions.since,
                      "Only the attempts started on or after DATE (UTC): YYYY-MM-DD, or "
                      "YYYY-MM-DDTHH:MM");
  history->add_option("--limit", historyOptions.limit, "Only the newest N attempts")
      ->check(CLI::PositiveNumber);
}

/// The machine the command works on: the system's, the emulated devices, or a recording's;
/// recorded with --record. Nothing, with `exitCode` set and the reason said, when it cannot be.
std::unique_ptr<vantix::cli::Machine> chooseMachine(const vantix::cli::GlobalOptions& global,
                                                    vantix::cli::CommandLanguage& language,
                                                    int& exitCode) {
  using namespace vantix;
  using namespace vantix::cli;
  std::unique_ptr<Machine> machine;
  // Asked first, since a replay value would otherwise be cut up and taken for model names.
  if (const std::optional<ReplayChoice> replay = replayChoice(global.emulate)) {
    std::string why;
    machine = makeReplayMachine(replay->file, replay->keepDelays, language, why);
    if (!machine) {
      json_failure::note("recording_unreadable");
      sayLine(stderr, language, CliText::RecordingUnreadable, {printableName(replay->file), why});
      // A recording that cannot be read counts as a wrong argument, while one that cannot be
      // written, further down, counts as a failure of the run.
      exitCode = kExitUsage;
      return nullptr;
    }
  } else {
    machine = global.emulate.empty() ? makeSystemMachine()
                                     : makeEmulatedMachine(splitModels(global.emulate));
    // The validator of --emulate has checked the names already, so this is reached only if a
    // listed model cannot be made after all.
    if (!machine) {
      json_failure::note("usage");
      sayLine(stderr, language, CliText::UnknownModel, {global.emulate, knownModels()});
      exitCode = kExitUsage;
      return nullptr;
    }
  }
  // Comes last, so that the system's devices, emulated ones and a replayed recording can all be
  // recorded in the same way.
  if (!global.record.empty()) {
    machine = makeRecordingMachine(std::move(machine), global.record);
    if (!machine) {
      json_failure::note("record_not_written");
      sayLine(stderr, language, CliText::RecordNotWritten, {printableName(global.record)});
      exitCode = kExitFailed;
      return nullptr;
    }
  }
  return machine;
}

/// The command, once the arguments are parsed.
int runCommand(const Told& told, vantix::cli::CommandLanguage& language,
               vantix::platform::SystemPorts& system) {
  using namespace vantix;
  using namespace vantix::cli;
  const GlobalOptions& global = told.global;
  const UpdateOptions& updateOptions = told.updateOptions;
  // The commands that need no device, and the usage errors, are dealt with before chooseMachine.
  // Otherwise they would open the devices for nothing, and --record would empty an existing FILE
  // for a command that never sends a report.
  if (told.info->parsed() && told.infoDevice.empty()) {
    return runInfo(language, told.infoImage, told.json);
  }
  // The two are equal when both are missing or both are given. The parser has already refused both
  // together, so what is caught here is normally that neither was named.
  if (told.update->parsed() && updateOptions.imagePath.empty() == updateOptions.imagesDir.empty()) {
    json_failure::note("usage");
    sayLine(stderr, language, CliText::ImageOrFolder);
    sayLine(stderr, language, CliText::SeeHelp);
    return kExitUsage;
  }
  if (told.update->parsed() && updateOptions.wait && !updateOptions.all) {
    json_failure::note("usage");
    sayLine(stderr, language, CliText::WaitNeedsAll);
    sayLine(stderr, language, CliText::SeeHelp);
    return kExitUsage;
  }
  if (told.history->parsed()) {
    return runHistory(language, told.historyOptions, stdout, stderr);
  }
  // --emulate serves only as the model's name here; no emulated machine is built.
  if (told.sample->parsed()) {
    return writeSampleImage(language, global.emulate, told.sampleFile);
  }

  int exitCode = kExitOk;
  std::unique_ptr<Machine> machine = chooseMachine(global, language, exitCode);
  if (!machine) {
    // chooseMachine has already said why and set the exit code.
    return exitCode;
  }
  if (told.list->parsed()) {
    // The result is held back so that finish() runs after the command's last use of the devices.
    // An emulated machine writes its report count and read-back files there.
    const int listed = runList(*machine, language, told.json);
    machine->finish();
    return listed;
  }
  // Only `info` with --device comes this far; the plain form has returned above.
  if (told.info->parsed()) {
    const int said = runInfo(*machine, language, told.infoImage, told.infoDevice, told.json);
    machine->finish();
    return said;
  }

  // --verbose: standard error, each line with its time stamp.
  StderrDebugOutput verboseLines;
  // The stamps come from the machine's own clock, the one runUpdate gets with the machine. The
  // lambda refers to the local `machine`, so this output must not be used after the function
  // returns.
  StampedDebugOutput verboseDebug(verboseLines, [&machine] { return machine->clock().now(); });
  // The platform's channel for a debugger always (on Linux it drops them); standard error too
  // with --verbose.
  DebugOutput& debuggerLines = system.debuggerOutput();
  TwoDebugOutputs both(debuggerLines, verboseDebug);
  // The outputs are built either way; the flag only decides which one the update writes to.
  DebugOutput& debug = global.verbose ? static_cast<DebugOutput&>(both) : debuggerLines;
  return runUpdate(*machine, language, debug, updateOptions);
}

/// The program, with its arguments in UTF-8.
int run(int argc, char** argv) {
  using namespace vantix;
  using namespace vantix::cli;

  // Needed before the parse, for the system's language, and again in runCommand for the debugger's
  // output.
  const std::unique_ptr<platform::SystemPorts> system = platform::makeSystemPorts();
  const std::string earlyLang = langArgument(argc, argv);
  CommandLanguage language(earlyLang, system->language());
  // Once this passes, the option names before any "--" are known ones, and a command, help or
  // version has been asked for. The parser still has to judge values and combinations.
  if (const auto usage = checkWords(argc, argv, language)) {
    return endOfUnparsedWords(argc, argv, *usage);
  }

  // Declared before the app, whose options write into it. The app in turn owns the commands `told`
  // points to, so both have to live until runCommand returns.
  Told told;
  CLI::App app{"Firmware updater for Vantix game controllers and receivers", "vantix-update-cli"};
  // Options start with '-' on Windows too: "/" begins a path there as it does elsewhere.
  app.allow_windows_style_options(false);
  // The global options may come after the command too.
  app.fallthrough();
  app.set_version_flag("-V,--version", std::string("vantix-update-cli ") + VANTIX_VERSION);
  // Exactly one command, which is what lets runCommand ask the commands one after another.
  app.require_subcommand(1);
  addGlobalOptions(app, told, language);
  addListAndInfo(app, told);
  addUpdate(app, told, language);
  addSampleAndHistory(app, told);
  // Has to follow the add functions, as only options and commands already present are translated,
  // and to precede the parse, which may end in printing the help.
  if (chineseTexts(language)) {
    useChineseHelp(app);
  }
  // CLI11 reports help and version by exceptions as well, and these derive from ParseError. Their
  // handlers must stay ahead of the general one, or `--help` would end as a usage error; app.exit
  // prints the text and gives 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (chineseTexts(language)) {
      sayParseErrorInChinese(e, language);
    } else {
      // Called for the message it prints. Its return value, CLI11's own number for the kind of
      // error, is dropped, so that scripts see kExitUsage for each of them.
      app.exit(e);
    }
    return endOfUnparsedWords(argc, argv, kExitUsage, e.what());
  }

  // Every --json command prints one JSON object also when it ends in an error.
  json_failure::requested(told.json || told.updateOptions.json || told.historyOptions.json);
  // finish hands the command's exit code through unchanged, so printing the error object never
  // alters the status a script sees.
  return json_failure::finish(runCommand(told, language, *system));
}

}  // namespace

// Stands outside the unnamed namespace, because the platform's code has to link to it.
int vantix::platform::consoleMain(int argc, char** argv) {
  return run(argc, argv);
}
