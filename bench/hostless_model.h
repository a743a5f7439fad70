#pragma once
// A library model over a private temporary home and no host, for the benches
// that measure what the model and the views do with skills already listed.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ruroz_app_core/library_model.h"

struct HostlessModel {
  // `prefix` names the temporary folder, e.g. "/tmp/rzl-".
  explicit HostlessModel(const std::string& prefix) {
    std::string folder = prefix + "XXXXXX";
    home = ::mkdtemp(folder.data());
    ruroz::LibraryModel::Options options;
    options.arguments = {"Ruroz", "--library-home", home.string()};
    options.home = home;
    options.configFolder = home / "config";
    options.dataFolder = home / "data";
    options.clock = [] { return std::chrono::system_clock::now(); };
    model = std::make_unique<ruroz::LibraryModel>(std::move(options));
  }
  ~HostlessModel() {
    model.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  HostlessModel(const HostlessModel&) = delete;
  HostlessModel& operator=(const HostlessModel&) = delete;

  std::filesystem::path home;
  std::unique_ptr<ruroz::LibraryModel> model;
};
