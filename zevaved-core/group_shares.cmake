# Group shares: sharing a synced skill with a group, listing and withdrawing
# the member's shares, and the attribution of a collection release's skills.
target_sources(zevaved_core PRIVATE
  src/sync/group_shares.cpp
  src/sync/release_attribution.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/share_records_test.cpp
  )
endif()
