# Placements of collection releases: destinations, update plans and applying.
target_sources(zevaved_core PRIVATE
  src/sync/placements.cpp
  src/sync/placement_apply.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/placement_destination_test.cpp
    tests/placement_apply_test.cpp
  )
endif()
