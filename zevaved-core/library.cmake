# Library roots and recorded skills: identity witnesses, binding and rebinding
# roots, scanning and adoption, rebinding skills, executable flags and export;
# the engine's single-row state lookups and the JSON error conversion; the
# library listing and the discovery summary.
target_sources(zevaved_core PRIVATE
  src/lib/json_error.cpp
  src/library/discovery.cpp
  src/library/listing.cpp
  src/library/lookups.cpp
  src/library/records.cpp
  src/library/roots.cpp
  src/library/scan.cpp
  src/library/skill.cpp
  src/library/witness.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/library_roots_test.cpp
    tests/library_scan_test.cpp
    tests/library_skill_test.cpp
    tests/library_listing_test.cpp
    tests/discovery_test.cpp
  )
endif()
