// SPDX-License-Identifier: MIT
// vantix-update-cli: the updater for scripts, servers without a display, support and checks.
//
//   vantix-update-cli [--lang en|zh] [--verbose] [--emulate MODEL] COMMAND [ARGS]
//     list [--json]
//     info IMAGE [--json]
//     update IMAGE [--yes] [--timeout SECONDS]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/machine.h"
#include "sim/emulated_models.h"
#include "sim/fixed_language.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "platform/windows/win_debug_output.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_ui_language.h"
#else
#include "platform/linux/locale_language.h"
#include "platform/portable/stderr_debug_output.h"
#endif

namespace {

#ifndef _WIN32
/// Diagnostic lines are dropped unless --verbose asks for them.
class NullDebugOutput final : public vantix::DebugOutput {
 public:
  void write(std::string_view) override {}
};
#endif

/// The program, with its arguments in UTF-8.
int run(int argc, char** argv) {
  using namespace vantix;
  using namespace vantix::cli;

  GlobalOptions global;
  CLI::App app{"Firmware updater for Vantix game controllers and receivers", "vantix-update-cli"};
  // Options start with '-' on Windows too: "/" begins a path there as it does elsewhere.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("vantix-update-cli ") + VANTIX_VERSION);
  app.require_subcommand(1);
  app.add_option("--lang", global.lang, "Language of the texts (default: from the locale)")
      ->check(CLI::IsMember({"en", "zh"}));
  app.add_flag("--verbose", global.verbose, "Write the diagnostic lines to standard error");
  std::string modelHelp = "Use an emulated device instead of the machine's (";
  for (const auto& name : sim::emulatedModelNames()) {
    modelHelp += name + (name == sim::emulatedModelNames().back() ? ")" : ", ");
  }
  app.add_option("--emulate", global.emulate, modelHelp)
      ->check(CLI::IsMember(sim::emulatedModelNames()));

  bool listJson = false;
  CLI::App* list = app.add_subcommand("list", "List the connected devices the updater serves");
  list->add_flag("--json", listJson, "Print a JSON array");

  std::string infoImage;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Tell what an image file's headers say");
  info->add_option("IMAGE", infoImage, "Firmware image (*.dat)")->required();
  info->add_flag("--json", infoJson, "Print JSON");

  std::string updateImage;
  bool assumeYes = false;
  int timeoutSeconds = 120;
  CLI::App* update = app.add_subcommand("update", "Update the connected device with IMAGE");
  update->add_option("IMAGE", updateImage, "Firmware image (*.dat)")->required();
  update->add_flag("--yes", assumeYes, "Confirm the update without asking");
  update->add_option("--timeout", timeoutSeconds, "Seconds to wait for the device (default 120)")
      ->check(CLI::PositiveNumber);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (info->parsed()) {
    return runInfo(infoImage, infoJson);
  }

  std::unique_ptr<Machine> machine =
      global.emulate.empty() ? makeSystemMachine() : makeEmulatedMachine(global.emulate);
  if (!machine) {
    std::fprintf(stderr, "Unknown device model: %s\n", global.emulate.c_str());
    return kExitUsage;
  }
  if (list->parsed()) {
    return runList(*machine, listJson);
  }

  sim::FixedUiLanguage fixedLanguage(global.lang == "zh" ? UiLanguageId::ChinesePrc
                                                         : UiLanguageId::English);
#ifdef _WIN32
  WindowsUiLanguage systemLanguage;
  // The debugger's channel always, standard error with --verbose.
  WindowsDebugOutput debug(global.verbose);
#else
  LocaleUiLanguage systemLanguage;
  StderrDebugOutput verboseDebug;
  NullDebugOutput quietDebug;
  DebugOutput& debug = global.verbose ? static_cast<DebugOutput&>(verboseDebug) : quietDebug;
#endif
  UiLanguage& language =
      global.lang.empty() ? static_cast<UiLanguage&>(systemLanguage) : fixedLanguage;
  return runUpdate(*machine, language, debug, updateImage, assumeYes, timeoutSeconds);
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows gives them, in UTF-16, turned into UTF-8; the console shows the
// UTF-8 the program prints.
int wmain(int argc, wchar_t** argv) {
  // The code page belongs to the console, which outlives the program: it gets its own back.
  const UINT consoleCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(vantix::win::narrow(argv[i]));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  const int exitCode = run(argc, pointers.data());
  if (consoleCodePage != 0) {
    ::SetConsoleOutputCP(consoleCodePage);
  }
  return exitCode;
}
#else
int main(int argc, char** argv) {
  return run(argc, argv);
}
#endif
