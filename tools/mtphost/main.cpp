// mtphost: a host of the MTP transfer component, driving it as the media platform does,
// through the registry and COM alone.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "hostutil.h"
#include "interrupt.h"

namespace {

constexpr char kDescription[] =
    "mtphost: lists, sends, fetches and deletes content on MTP phones through the MTP transfer\n"
    "component, found under HKLM\\SOFTWARE\\Ostrel\\KPlatform\\Transfers and driven through COM.\n"
    "On a machine without phones it creates and fills the simulated phone \"demo\"; modules\n"
    "that are not registered yet are registered from the lib folder beside mtphost.\n"
    "Exit codes: 0 done, 1 failed, 2 usage error.";

}  // namespace

int main(int argc, char** argv) {
  using namespace mtphost;
  StartInterruptThread();

  CLI::App app(kDescription, "mtphost");
  app.require_subcommand(1);
  app.fallthrough();
  CommonOptions common;
  app.add_option("--device", common.device, "the PnP id of the phone to use where several are present")
      ->type_name("PNPID");

  CLI::App* devices = app.add_subcommand("devices", "the present phones: name, UID, PnP id, storages and free space");

  ListOptions list;
  CLI::App* listCmd = app.add_subcommand(
      "list", "the phone's content as a table: a folder's direct content, or with --recursive everything below it");
  listCmd->add_option("PATH", list.path, "a folder on the storage, such as Music/Artist (default: every storage)");
  listCmd->add_flag("-r,--recursive", list.recursive, "everything below, not just the direct content");
  auto* changed = listCmd->add_flag("--changed", list.changed,
                                    "the objects changed and deleted since the phone's change journal began");
  listCmd->add_flag("--acquired", list.acquired, "the objects the phone itself made (photos, recordings...)")
      ->excludes(changed);
  listCmd->add_option("--storage", common.storage, "the storage PATH is on (its id or name; default: the first)")
      ->type_name("ID");
  listCmd->add_flag("--xml", list.xml, "the host items' own XML instead of the table");

  SendOptions send;
  CLI::App* sendCmd = app.add_subcommand(
      "send", "sends PC files (folders: every file below) with the metadata of their tags; audio lands in\n"
              "Music/<artist>/<album>, videos in Videos, images in Images");
  sendCmd->add_option("FILE", send.paths, "files and folders")->required();
  sendCmd->add_option("--playlist", send.playlist, "also make a playlist NAME of the files sent")->type_name("NAME");
  sendCmd->add_option("--storage", common.storage, "the target storage (its id or name)")->type_name("ID");

  FetchOptions fetch;
  CLI::App* fetchCmd = app.add_subcommand(
      "fetch", "copies phone objects (PUOIDs or paths; a folder: every file below) into a PC folder;\n"
               "a file already there is never replaced: the new one gets [1], [2]... before its extension");
  fetchCmd->add_option("OBJECT", fetch.objects, "PUOIDs ({...}) or paths such as Music/Artist/Album")->required();
  fetchCmd->add_option("--to", fetch.to, "the PC folder")->required()->type_name("DIR");
  fetchCmd->add_option("--storage", common.storage, "the storage the paths are on (its id or name)")->type_name("ID");

  DeleteOptions del;
  CLI::App* deleteCmd = app.add_subcommand("delete", "deletes phone objects (PUOIDs or paths)");
  deleteCmd->add_option("OBJECT", del.objects, "PUOIDs ({...}) or paths such as Music/Artist/Album/Song.mp3")
      ->required();
  deleteCmd->add_flag("-r,--recursive", del.recursive, "a folder is deleted with everything in it");
  deleteCmd->add_option("--storage", common.storage, "the storage the paths are on (its id or name)")->type_name("ID");

  CLI::App* watchCmd = app.add_subcommand("watch", "prints phones arriving and going away until Ctrl-C");

  // A first word that is neither an option nor a command is named as such.
  if (argc > 1 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::fprintf(stderr, "mtphost: unknown command \"%s\"\nRun with --help for more information.\n", argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  try {
    if (*devices) return DevicesCommand(common);
    if (*listCmd) return ListCommand(common, list);
    if (*sendCmd) return SendCommand(common, send);
    if (*fetchCmd) return FetchCommand(common, fetch);
    if (*deleteCmd) return DeleteCommand(common, del);
    if (*watchCmd) return WatchCommand(common);
  } catch (const HostError& e) {
    std::fprintf(stderr, "mtphost: %s\n", e.what());
    if (e.ExitCode() == kExitUsage) std::fprintf(stderr, "Run with --help for more information.\n");
    return e.ExitCode();
  } catch (const _com_error& e) {
    std::fprintf(stderr, "mtphost: %s\n", ComErrorText("a host item failed", e).c_str());
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mtphost: %s\n", e.what());
    return kExitFailed;
  }
  return kExitUsage;
}
