# Collection releases: the release rules and the verified download.
target_sources(zevaved_core PRIVATE
  src/sync/release_rules.cpp
  src/sync/release_download.cpp
  src/sync/transfer.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/release_rules_test.cpp
  )
endif()
