# Stopping group collections on this computer (one on request, all of an
# identity that leaves), reconnecting their agents, and the group status.
target_sources(zevaved_core PRIVATE
  src/sync/group_stop.cpp
  src/sync/group_status.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/group_stop_test.cpp
    tests/group_status_test.cpp
  )
endif()
