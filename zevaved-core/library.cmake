# Library roots and recorded skills: identity witnesses, binding and rebinding
# roots, scanning and adoption, rebinding skills, executable flags and export;
# with the engine's single-row state lookups and the JSON error conversion.
target_sources(zevaved_core PRIVATE
  src/lib/json_error.cpp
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
  )
endif()
