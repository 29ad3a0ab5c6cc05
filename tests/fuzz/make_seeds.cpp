// SPDX-License-Identifier: MIT
// Writes the seed corpus of every fuzz target into DIR/<target>/: real images from the
// emulated machine's image builders, device descriptors and uevents as the kernel gives them,
// the update targets' inputs for whole successful runs, and the probe target's inputs made
// from the emulated models' recorded conversations (their wire logs).
//
//   fuzz_make_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "common/bytes.h"
#include "device/device_table.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"
#include "sim/uhid_endpoint.h"
#include "support/sim_updater.h"

using namespace vantix;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::filesystem::path root;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const auto dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes text(const std::string& s) {
  return {s.begin(), s.end()};
}

void le16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

/// The image fields as the update targets read them (see update_run.h).
void imageFields(Bytes& b, std::uint16_t version, std::uint16_t length, std::uint8_t announce) {
  le16(b, version);
  b.push_back(1);  // no beta
  le16(b, length);
  b.push_back(1);  // pattern seed
  b.push_back(announce);
}

void romSeeds() {
  write("rom_image", "ordinary-17-blocks",
        sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 17)));
  write("rom_image", "0183-3-blocks", sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 3)));
  sim::RomImageRecipe padded = sim::RomImageRecipe::forLayout(8, 20);
  padded.data = sim::patternPayload(20 * 512);
  std::fill(padded.data.begin() + 18 * 512, padded.data.end(), 0);
  write("rom_image", "ordinary-padded", sim::buildRomImage(padded));
  Bytes cut = sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 17));
  cut.erase(cut.end() - 100, cut.end());
  write("rom_image", "ordinary-cut-short", cut);
}

void infoSeeds() {
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(300);
  write("image_info", "jl-image", sim::buildJlImage(jl));
  jl.beta = 3;
  jl.payloadLength = 1000;
  write("image_info", "jl-image-beta-short", sim::buildJlImage(jl));
  jl.payload.clear();
  jl.payloadLength = -1;
  write("image_info", "header-only", sim::buildJlImage(jl));
  write("image_info", "rom-image", sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 3)));
  write("image_info", "too-short", Bytes(27, 0x11));
}

void platformSeeds() {
  write("report_descriptor", "bare", sim::uhidReportDescriptor(false, 0));
  write("report_descriptor", "numbered", sim::uhidReportDescriptor(true, 5));
  write("report_descriptor", "long-item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0x85, 0x07});
  write("hid_id", "hidraw-add",
        text("ACTION=add\nSUBSYSTEM=hidraw\nHID_ID=0003:00001209:00003209\nBUSNUM=001\n"
             "DEVNUM=007\n"));
  write("hid_id", "usb-remove",
        text("ACTION=remove\nSUBSYSTEM=usb\nDEVTYPE=usb_device\nHID_ID=0005:0000045E:000002FD\n"));
}

void updateSeeds() {
  // The packet device, ready, with the floored identity: a whole run, then runs whose wire
  // drops, delays, doubles and repeats answers.
  const Bytes packet = [] {
    Bytes b{0x04, 0x00};
    imageFields(b, 0x0200, 200, 3);
    return b;
  }();
  write("packet_frames", "whole-run", packet);
  for (const auto& [name, script] :
       std::vector<std::pair<std::string, Bytes>>{{"dropped-request", {0, 0, 0x80}},
                                                  {"delayed-request", {0, 0, 0x95}},
                                                  {"doubled-request", {0, 0, 0, 0, 0xA0}},
                                                  {"repeated-answer", {0, 0xE0, 0, 0, 0xB0, 1}}}) {
    Bytes b = packet;
    b.insert(b.end(), script.begin(), script.end());
    write("packet_frames", name, b);
  }
  // jl: the jl procedure (three product states), the boot path, the normal path, and a jl
  // device that comes back in its boot loader.
  for (const auto& [name, choice] :
       std::vector<std::pair<std::string, std::uint8_t>>{{"jl-procedure", 0x00},
                                                         {"jl-procedure-3012", 0x08},
                                                         {"jl-procedure-6008-1k", 0x28},
                                                         {"boot-path", 0x01},
                                                         {"normal-path", 0x02},
                                                         {"jl-then-boot-loader", 0x03}}) {
    Bytes b{choice, 0x00, 0x00};
    imageFields(b, 0x0120, 500, 3);
    write("jl_replies", name, b);
  }
  // ROM: an ordinary image of 17 blocks, a 0x0183 image of 3, and a padded one of 20 blocks
  // whose last 4 are zero.
  write("rom_update", "ordinary", {0x00, 16, 0x12, 0x01, 0, 1});
  write("rom_update", "0183", {0x05, 2, 0x12, 0x01, 0, 1});
  write("rom_update", "ordinary-padded", {0x00, 19, 0x12, 0x01, 4, 1});
}

/// The probe target's input for one emulated model: its family's index, then, for each
/// report the host wrote, the answers the model gave before the next one (at most three,
/// trailing zero bytes left out).
void probeSeeds() {
  for (const std::string& name : sim::emulatedModelNames()) {
    const auto device = sim::makeEmulatedDevice(name);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    u.bus().plug(device->vendorId, device->productId, device->model);
    u.dlg.beginDialog();
    loop.runPending();
    std::size_t family = 0;
    while (kDeviceTable[family].vendorId != device->vendorId ||
           kDeviceTable[family].productId != device->productId) {
      ++family;
    }
    Bytes input{static_cast<std::uint8_t>(family)};
    std::vector<Bytes> answers;
    bool wrote = false;
    auto flush = [&] {
      if (!wrote) {
        return;
      }
      const std::size_t count = std::min<std::size_t>(answers.size(), 3);
      input.push_back(static_cast<std::uint8_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        Bytes payload(answers[i].begin() + 1, answers[i].end());
        while (!payload.empty() && payload.back() == 0) {
          payload.pop_back();
        }
        input.push_back(static_cast<std::uint8_t>(payload.size()));
        input.insert(input.end(), payload.begin(), payload.end());
      }
      answers.clear();
    };
    for (const auto& record : u.bus().wireLog()) {
      if (record.direction == sim::WireRecord::Direction::HostToDevice) {
        flush();
        wrote = true;
      } else {
        answers.push_back(record.bytes);
      }
    }
    flush();
    write("probe_replies", name, input);
  }
  // The 2007 device: four answered string requests, the fifth answered with a restart as a
  // 3209 device, which answers the identify request with variant 0x0184, version 1.10.
  write("probe_replies", "handover-scripted",
        {6, 0, 0, 0, 0, 0xE0, 1, 8, 0, 0, 0, 0, 0x01, 0x84, 0x01, 0x10});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  romSeeds();
  infoSeeds();
  platformSeeds();
  updateSeeds();
  probeSeeds();
  return 0;
}
