# Collection releases: the release rules and the verified download.
target_sources(zevaved_core PRIVATE
  src/sync/release_rules.cpp
  src/sync/release_download.cpp
)
